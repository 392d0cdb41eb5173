#pragma once

#include <memory>

#include "core/build_info.h"
#include "core/logging.h"
#include "core/settings.h"
#include "shell/shell.h"

namespace zandrel::app {

// The program's long-lived objects, created once in a fixed order and kept until the end.
class Application {
 public:
  Application();
  ~Application();

  // Hands every service object the context, in order; called once by the shell.
  void OnStartup(core::Context* ctx);
  // Registers the four bindings objects' methods.
  void RegisterBindings(shell::BindingRegistry& registry);
  // Fills the shell options (window, start-up hook) and registers the bindings.
  void ConfigureShell(shell::Shell& shell);

  const core::BuildInfo& build_info() const { return build_info_; }
  settings::Settings& settings() { return *settings_; }
  const log::LoggerSetup& logger_setup() const { return logger_setup_; }

 private:
  core::BuildInfo build_info_;
  std::unique_ptr<settings::Settings> settings_;
  log::LoggerSetup logger_setup_;
  std::unique_ptr<settings::Bindings> settings_bindings_;
};

}  // namespace zandrel::app
