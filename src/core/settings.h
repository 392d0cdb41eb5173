#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "core/context.h"
#include "core/json_util.h"
#include "core/logging.h"
#include "core/result.h"

namespace zandrel::settings {

// The user's settings as the page and the file see them.
struct Values {
  std::string ApiKey;
  bool DDSOnly = true;
  bool SyncOnStart = false;
  bool PreRelease = false;
  std::string LogLevel;
  std::string Log;
  std::string LiveryFolder;
  std::string ACCDocumentsFolder;

  bool operator==(const Values&) const = default;
};

void to_json(Json& j, const Values& v);
void from_json(const Json& j, Values& v);

class Bindings;

// The settings store: one record shared by the whole backend, read at each use.
class Settings {
 public:
  Settings();

  // A copy of the record; never torn by a concurrent load or save.
  Values Get() const;

  void OnStartup(core::Context* ctx);
  std::unique_ptr<Bindings> Bind();

  // Re-reads the settings file into the record.
  void Load();
  generic::Result SaveSettings(const Values& received);
  void Update(const Values& received);
  generic::Result Save();

  const std::string& settings_file() const { return settings_file_; }

 private:
  mutable std::shared_mutex mutex_;
  Values values_;
  std::string settings_file_;
  std::atomic<core::Context*> ctx_{nullptr};
  log::Logger log_;
};

// Creates the store, locates the settings file and loads it.
std::unique_ptr<Settings> NewSettings();

// The store's face to the page.
class Bindings {
 public:
  explicit Bindings(Settings* settings) : settings_(settings) {}
  Values LoadSettings();
  generic::Result SaveSettings(Values received);

 private:
  Settings* settings_;
};

}  // namespace zandrel::settings
