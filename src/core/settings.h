#pragma once

#include <atomic>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/ini.h"
#include "core/json_util.h"
#include "core/logging.h"
#include "core/result.h"
#include "core/secret.h"

namespace zandrel::settings {

inline constexpr int kDefaultSyncInterval = 60;
inline constexpr int kMinSyncInterval = 15;
// A week: a longer wait is as good as off.
inline constexpr int kMaxSyncInterval = 7 * 24 * 60;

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
  // Files that a sync or the garage removes or replaces go to the desktop's trash; off, they
  // are deleted.
  bool UseTrash = true;
  // Syncs on a schedule while the desktop program runs, and keeps it in the tray when its
  // window closes.
  bool BackgroundSync = false;
  // Minutes between background syncs; at least kMinSyncInterval.
  int SyncInterval = 60;
  // A desktop notification after a background sync that changed something or failed.
  bool Notifications = true;
  // Starts the program in the tray with the user's session.
  bool StartWithSession = false;

  bool operator==(const Values&) const = default;
};

void to_json(Json& j, const Values& v);
void from_json(const Json& j, Values& v);

// A record as the page sent it to be saved. Only the settings it names change: a key that is
// missing or null keeps its stored value, so a page that sends part of the record never turns
// a stored API key into an empty one.
struct Received {
  Json record;  // the object as the page sent it (null: none)

  // Whether it names any setting at all (null, {} or an object of unknown keys names none).
  bool NamesASetting() const;
  // `stored` with every setting the record names put over it.
  Values Over(Values stored) const;
};
// Refuses (throws json_util::DecodeError) a record whose settings have the wrong types.
void from_json(const Json& j, Received& r);

// What a log line may show of the API key: a fixed mask when one is set, else nothing.
std::string MaskApiKey(const std::string& api_key);
// The record's values in order, "{*** true false false info debug.log  }"; key masked.
std::string Describe(const Values& v);
// The record with its field names, "settings.Settings{ApiKey:"***", DDSOnly:true, ...}"; key
// masked.
std::string DescribeWithNames(const Values& v);
// Test and debug output; the key is masked.
std::ostream& operator<<(std::ostream& out, const Values& v);

// Minutes between background syncs within the allowed range.
int ClampSyncInterval(int minutes);
// The file's sync interval: a whole number of minutes, clamped to the allowed range; nullopt
// for anything else.
std::optional<int> ParseSyncInterval(std::string_view text);

// Reads a boolean setting: "1", "t", "yes", "on", "true" and their usual spellings for true,
// the matching forms for false; nullopt for anything else.
std::optional<bool> ParseBool(std::string_view text);

class Bindings;

// The settings store: one record shared by the whole backend, read at each use.
class Settings {
 public:
  // A store with the defaults that loads from and saves to `settings_file`. An empty path
  // loads nothing and fails every save with `locate_error` (or a generic text).
  explicit Settings(std::filesystem::path settings_file = {},
                    core::SecretBox secrets = core::SecretBox(core::DefaultSecretKeyFile()),
                    std::optional<Error> locate_error = std::nullopt);

  // A copy of the record; never torn by a concurrent load or save.
  Values Get() const;

  void OnStartup(core::Context* ctx);
  std::unique_ptr<Bindings> Bind();

  // Re-reads the settings file into the record; keys missing from the file keep their values.
  void Load();
  // The page's save: logs the received record (key masked), applies it, writes the file.
  generic::Result SaveSettings(const Values& received);
  // The same for a record that may name only some settings: the others keep their values.
  generic::Result SaveSettings(const Received& received);
  // Takes the fields the page may change, with the API key trimmed and the log rules applied.
  void Update(const Values& received);
  // Writes the record into the file (unknown keys, sections and comments kept) and emits
  // "settings:saved".
  generic::Result Save();

  const std::filesystem::path& settings_file() const { return settings_file_; }

 private:
  // Save with io_mutex_ held.
  generic::Result SaveLocked();

  // Guards the record; readers take copies.
  mutable std::shared_mutex mutex_;
  Values values_;
  // Orders loads and saves: the file and the held document belong to whoever holds it.
  std::mutex io_mutex_;
  // The document read at the last load; empty when that load could not read or parse the file.
  std::optional<core::IniDocument> cfg_;
  const std::filesystem::path settings_file_;
  const std::optional<Error> locate_error_;
  const core::SecretBox secrets_;
  std::atomic<core::Context*> ctx_{nullptr};
  log::Logger log_;
};

// Creates the store, locates the settings file ("settings.ini" in the working directory, else
// "zandrel/settings.ini" in the per-user configuration folder) and loads it.
std::unique_ptr<Settings> NewSettings();

// The store's face to the page.
class Bindings {
 public:
  explicit Bindings(Settings* settings) : settings_(settings) {}
  Values LoadSettings();
  // Refuses a record that names no setting; otherwise the store's SaveSettings.
  generic::Result SaveSettings(Received received);

 private:
  Settings* settings_;
};

}  // namespace zandrel::settings
