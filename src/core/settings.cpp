#include "core/settings.h"

namespace zandrel::settings {

void to_json(Json& j, const Values& v) {
  j = Json{{"ApiKey", v.ApiKey},
           {"DDSOnly", v.DDSOnly},
           {"SyncOnStart", v.SyncOnStart},
           {"PreRelease", v.PreRelease},
           {"LogLevel", v.LogLevel},
           {"log", v.Log},
           {"LiveryFolder", v.LiveryFolder},
           {"ACCDocumentsFolder", v.ACCDocumentsFolder}};
}

void from_json(const Json& j, Values& v) {
  json_util::Reader in(j);
  in.Read("ApiKey", v.ApiKey);
  in.Read("DDSOnly", v.DDSOnly);
  in.Read("SyncOnStart", v.SyncOnStart);
  in.Read("PreRelease", v.PreRelease);
  in.Read("LogLevel", v.LogLevel);
  in.Read("log", v.Log);
  in.Read("LiveryFolder", v.LiveryFolder);
  in.Read("ACCDocumentsFolder", v.ACCDocumentsFolder);
}

Settings::Settings() = default;

Values Settings::Get() const {
  std::shared_lock lock(mutex_);
  return values_;
}

void Settings::OnStartup(core::Context* ctx) {
  ctx_.store(ctx);
  log_.SetContext(ctx);
}

std::unique_ptr<Bindings> Settings::Bind() { return std::make_unique<Bindings>(this); }

// TODO(settings): file location, INI reading and writing, protected API key.
void Settings::Load() {}

generic::Result Settings::SaveSettings(const Values& received) {
  Update(received);
  return Save();
}

void Settings::Update(const Values& received) {
  std::unique_lock lock(mutex_);
  values_.ApiKey = received.ApiKey;
  values_.DDSOnly = received.DDSOnly;
  values_.SyncOnStart = received.SyncOnStart;
  values_.PreRelease = received.PreRelease;
  values_.LogLevel = received.LogLevel;
}

generic::Result Settings::Save() { return generic::Result{true, "Settings saved"}; }

std::unique_ptr<Settings> NewSettings() {
  auto store = std::make_unique<Settings>();
  store->Load();
  return store;
}

Values Bindings::LoadSettings() {
  settings_->Load();
  return settings_->Get();
}

generic::Result Bindings::SaveSettings(Values received) { return settings_->SaveSettings(received); }

}  // namespace zandrel::settings
