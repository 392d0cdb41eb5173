#include "app/application.h"

namespace zandrel::app {

Application::Application() {
  build_info_ = core::CurrentBuildInfo();
  settings_ = settings::NewSettings();
  http_ = net::NewHttpHelper(settings_.get(), &build_info_);
  {
    settings::Values copy = settings_->Get();
    logger_setup_ = log::NewLogger(copy.Log, copy.LogLevel);
  }
  checks_ = checks::NewChecks(&build_info_, settings_.get(), http_.get());
  endpoints_ = api::NewEndpoints(http_.get());
  updater_ = update::NewUpdater(build_info_, settings_.get(), http_.get());
  settings_bindings_ = settings_->Bind();
  checks_bindings_ = checks_->Bind();
  update_bindings_ = updater_->Bind();
}

Application::~Application() = default;

void Application::OnStartup(core::Context* ctx) {
  settings_->OnStartup(ctx);
  checks_->OnStartup(ctx);
  updater_->OnStartup(ctx);
}

void Application::RegisterBindings(shell::BindingRegistry& registry) {
  registry.Add("settings", "LoadSettings", settings_bindings_.get(),
               &settings::Bindings::LoadSettings);
  registry.Add("settings", "SaveSettings", settings_bindings_.get(),
               &settings::Bindings::SaveSettings);
  checks::AddBindings(registry, checks_bindings_.get());
  update::AddBindings(registry, update_bindings_.get());
}

void Application::ConfigureShell(shell::Shell& shell) {
  RegisterBindings(shell.registry);
  shell.options.on_startup = [this](core::Context* ctx) { OnStartup(ctx); };
}

}  // namespace zandrel::app
