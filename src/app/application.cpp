/*
 * Builds the program's long-lived objects, wires them together and offers their methods to the
 * page under registered names. The constructor does the wiring before a context exists.
 * ConfigureShell then registers the bindings and leaves a startup callback, through which
 * OnStartup hands the context to the parts that take one. The parts hold pointers into one another
 * and into this object, so the order of construction matters and the Application has to outlive
 * the shell it configured.
 */
#include "app/application.h"

#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "shell/app_context.h"

namespace zandrel::app {

Application::Application() {
  build_info_ = core::CurrentBuildInfo();
  settings_ = settings::NewSettings();
  // The key is fetched from the settings whenever the helper calls the lambda, so a newly saved
  // key applies without building a new helper. The lambda holds a bare pointer, so the settings
  // object must not be replaced while the helper is in use.
  http_ = net::NewHttpHelper([settings = settings_.get()] { return settings->Get().ApiKey; },
                             &build_info_);
  {
    // One copy supplies both arguments, so the log switch and the level come from the same state
    // of the settings.
    settings::Values copy = settings_->Get();
    logger_setup_ = log::NewLogger(copy.Log, copy.LogLevel);
  }
  checks_ = checks::NewChecks(&build_info_, settings_.get(), http_.get());
  endpoints_ = api::NewEndpoints(http_.get());
  sync_ = sync::NewSync(*settings_, *endpoints_);
  // Without a usable cache folder every run simply reads every file.
  if (auto cache = platform::CacheFile("zandrel/checksums"); cache) {
    sync_->SetChecksumCacheFile(*cache);
  }
  updater_ = update::NewUpdater(build_info_, settings_.get(), http_.get());
  std::optional<std::chrono::seconds> test_interval;
  if (auto value = platform::GetEnv(sync::kTestIntervalVariable)) {
    test_interval = sync::ParseTestInterval(*value);
  }
  background_ = std::make_unique<sync::BackgroundSync>(*sync_, *settings_, nullptr, test_interval);
  // Registered after the schedule's observer, which reads the run's outcome first. What a run
  // freed goes back to the system while the program waits for the next one.
  sync_->AddRunObserver({.ended = [](bool) { platform::ReleaseFreeMemory(); }});
  // The registry receives bare pointers to these binding objects, so they are kept as members and
  // not as locals of RegisterBindings.
  background_bindings_ = std::make_unique<sync::BackgroundBindings>(background_.get());
  settings_bindings_ = settings_->Bind();
  checks_bindings_ = checks_->Bind();
  sync_bindings_ = sync_->Bind();
  update_bindings_ = updater_->Bind();
}

// Stopping in the destructor's body comes before any member is destroyed, whatever order they are
// declared in. A sync run is not ended here: RunAppWindow calls StopSync and WaitForRun itself
// before the Application goes away.
Application::~Application() {
  // The schedule's thread calls into the sync engine: it ends first.
  if (background_) background_->Stop();
}

void Application::OnStartup(core::Context* ctx) {
  settings_->OnStartup(ctx);
  checks_->OnStartup(ctx);
  sync_->OnStartup(ctx);
  // Each load of the page starts a run. A context without a page (the terminal) has no
  // listeners to subscribe.
  if (auto* app_context = dynamic_cast<shell::AppContext*>(ctx)) {
    // Subscribed after the sync engine got its context, so a page that reports ready cannot start
    // a run without one.
    app_context->On("app:ready", [sync = sync_.get()](const Json&) { sync->OnAppReady(); });
  }
  updater_->OnStartup(ctx);
  background_->OnStartup(ctx);
}

void Application::RegisterBindings(shell::BindingRegistry& registry) {
  registry.Add("settings", "LoadSettings", settings_bindings_.get(),
               &settings::Bindings::LoadSettings);
  // Goes through the Application and not straight to the settings bindings, because a save may
  // also have to change the autostart entry.
  registry.Add(
      "settings", "SaveSettings",
      std::function<generic::Result(settings::Received)>(
          [this](settings::Received received) { return SaveSettings(std::move(received)); }));
  checks::Bindings* cb = checks_bindings_.get();
  registry.Add("checks", "CheckVersion", cb, &checks::Bindings::CheckVersion);
  registry.Add("checks", "CheckMenuSettings", cb, &checks::Bindings::CheckMenuSettings);
  registry.Add("checks", "GetCurrentUser", cb, &checks::Bindings::GetCurrentUser);
  sync::Bindings* sb = sync_bindings_.get();
  registry.Add("sync", "StartSync", sb, &sync::Bindings::StartSync);
  registry.Add("sync", "CancelSync", sb, &sync::Bindings::CancelSync);
  registry.Add("sync", "GetCurrentProcess", sb, &sync::Bindings::GetCurrentProcess);
  registry.Add("sync", "GetSyncItemsCount", sb, &sync::Bindings::GetSyncItemsCount);
  registry.Add("sync", "GetStatusMap", sb, &sync::Bindings::GetStatusMap);
  registry.Add("sync", "GetListState", sb, &sync::Bindings::GetListState);
  registry.Add("sync", "GetSyncItemsFiltered", sb, &sync::Bindings::GetSyncItemsFiltered);
  registry.Add("sync", "GetSyncItemCardPage", sb, &sync::Bindings::GetSyncItemCardPage);
  registry.Add("sync", "GetSyncItem", sb, &sync::Bindings::GetSyncItem);
  registry.Add("sync", "SyncCarFile", sb, &sync::Bindings::SyncCarFile);
  registry.Add("sync", "RemoveCarFile", sb, &sync::Bindings::RemoveCarFile);
  registry.Add("sync", "CompareCarFile", sb, &sync::Bindings::CompareCarFile);
  registry.Add("sync", "TakeOverFolder", sb, &sync::Bindings::TakeOverFolder);
  registry.Add("sync", "GetGarage", sb, &sync::Bindings::GetGarage);
  registry.Add("sync", "GetLibrary", sb, &sync::Bindings::GetLibrary);
  registry.Add("sync", "RemoveUnfollowedFolders", sb, &sync::Bindings::RemoveUnfollowedFolders);
  registry.Add("sync", "ModelLiverySyncItem", sb, &sync::Bindings::ModelLiverySyncItem);
  registry.Add("update", "Update", update_bindings_.get(), &update::Bindings::Update);
  registry.Add("update", "Restart", update_bindings_.get(), &update::Bindings::Restart);
  registry.Add("background", "GetBackgroundState", background_bindings_.get(),
               &sync::BackgroundBindings::GetBackgroundState);
  registry.Add("background", "SetBackgroundPaused", background_bindings_.get(),
               &sync::BackgroundBindings::SetBackgroundPaused);
}

generic::Result Application::SaveSettings(settings::Received received) {
  generic::Result saved = settings_bindings_->SaveSettings(std::move(received));
  if (!saved.Success) return saved;
  // The session's autostart entry follows the setting; it names this program where it is.
  auto executable = platform::ExecutablePath();
  if (!executable) return saved;
  // Read back from the stored settings, since the received values were moved into the save above.
  const bool wanted = settings_->Get().StartWithSession;
  // The entry is touched only on a difference: with the setting on and no entry present, false
  // differs from true and the entry is made; a second save then finds both true and returns here.
  if (platform::StartsWithSession(*executable) == wanted) return saved;
  if (auto set = platform::SetStartWithSession(wanted, *executable); !set) {
    sync_->logger().LogErrorf("Could not change the start with the session: %s",
                              set.error().message);
    // The settings stay saved although the result is an error. The next successful save compares
    // again and so retries the change.
    return generic::NewErrorResult(
        "Settings saved, but starting Zandrel when you log in could not be changed: ", set.error());
  }
  return saved;
}

void Application::ConfigureShell(shell::Shell& shell) {
  RegisterBindings(shell.registry);
  // Only stored here; RunAppWindow calls it once the port is bound and before the window opens.
  shell.options.on_startup = [this](core::Context* ctx) { OnStartup(ctx); };
}

}  // namespace zandrel::app
