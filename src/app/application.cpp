#include "app/application.h"

namespace zandrel::app {

Application::Application() {
  build_info_ = core::CurrentBuildInfo();
  settings_ = settings::NewSettings();
  {
    settings::Values copy = settings_->Get();
    logger_setup_ = log::NewLogger(copy.Log, copy.LogLevel);
  }
  settings_bindings_ = settings_->Bind();
}

Application::~Application() = default;

void Application::OnStartup(core::Context* ctx) { settings_->OnStartup(ctx); }

void Application::RegisterBindings(shell::BindingRegistry& registry) {
  registry.Add("settings", "LoadSettings", settings_bindings_.get(),
               &settings::Bindings::LoadSettings);
  registry.Add("settings", "SaveSettings", settings_bindings_.get(),
               &settings::Bindings::SaveSettings);
}

void Application::ConfigureShell(shell::Shell& shell) {
  RegisterBindings(shell.registry);
  shell.options.on_startup = [this](core::Context* ctx) { OnStartup(ctx); };
}

}  // namespace zandrel::app
