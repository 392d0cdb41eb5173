#pragma once

#include <memory>

#include "api/endpoints.h"
#include "checks/checks.h"
#include "core/build_info.h"
#include "core/logging.h"
#include "core/settings.h"
#include "net/http.h"
#include "shell/shell.h"
#include "sync/background.h"
#include "sync/sync.h"
#include "update/updater.h"

namespace zandrel::app {

// The program's long-lived objects, created once in a fixed order and kept until the end.
class Application {
 public:
  Application();
  ~Application();

  // Hands every service object the context, in order; called once by the shell.
  void OnStartup(core::Context* ctx);
  // Registers the methods of every bindings object under the names the page calls.
  void RegisterBindings(shell::BindingRegistry& registry);
  // Fills the shell options (window, start-up hook) and registers the bindings.
  void ConfigureShell(shell::Shell& shell);

  const core::BuildInfo& build_info() const { return build_info_; }
  settings::Settings& settings() { return *settings_; }
  const log::LoggerSetup& logger_setup() const { return logger_setup_; }
  sync::Sync& sync() { return *sync_; }
  checks::Checks& checks() { return *checks_; }
  update::Updater& updater() { return *updater_; }
  // The schedule of background syncs; started by the desktop program only.
  sync::BackgroundSync& background() { return *background_; }

 private:
  // The page's save, which also sets up or removes the start with the session.
  generic::Result SaveSettings(settings::Received received);

  core::BuildInfo build_info_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<net::HttpHelper> http_;
  log::LoggerSetup logger_setup_;
  std::unique_ptr<checks::Checks> checks_;
  std::unique_ptr<api::Endpoints> endpoints_;
  std::unique_ptr<sync::Sync> sync_;
  std::unique_ptr<update::Updater> updater_;
  std::unique_ptr<sync::BackgroundSync> background_;
  std::unique_ptr<sync::BackgroundBindings> background_bindings_;
  std::unique_ptr<settings::Bindings> settings_bindings_;
  std::unique_ptr<checks::Bindings> checks_bindings_;
  std::unique_ptr<sync::Bindings> sync_bindings_;
  std::unique_ptr<update::Bindings> update_bindings_;
};

}  // namespace zandrel::app
