/*
 * Holds the user's settings in memory and moves them between an ini file, the page's JSON and log
 * lines. A load takes the file's default section through MapSection and Apply into the record; a
 * save takes the page's JSON through Received, Update and SaveLocked into the file. Two locks
 * order this: io_mutex_ spans a whole load or save and guards cfg_, the last parsed document,
 * while mutex_ guards the record for short moments. Where both are needed, io_mutex_ comes first.
 * A save emits its event once OnStartup has supplied a context.
 */
#include "core/settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string_view>
#include <vector>

#include "platform/dirs.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace zandrel::settings {

namespace {

// Key names in the file's default section, shared by MapSection for reading and SaveLocked for
// writing. If one is renamed, a load no longer finds the value that existing files hold under the
// old name, and the setting keeps what the record had.
constexpr const char* kApiKey = "api-key";
constexpr const char* kDDSOnly = "dds-only";
constexpr const char* kSyncOnStart = "sync-on-start";
constexpr const char* kPreRelease = "pre-release";
constexpr const char* kUseTrash = "use-trash";
constexpr const char* kBackgroundSync = "background-sync";
constexpr const char* kSyncInterval = "sync-interval";
constexpr const char* kNotifications = "notifications";
constexpr const char* kStartWithSession = "start-with-session";
constexpr const char* kLogLevel = "log-level";
constexpr const char* kLog = "log";
constexpr const char* kLiveryFolder = "livery-folder";
constexpr const char* kACCDocumentsFolder = "acc-documents-folder";

// A text as a quoted literal for log lines.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes of 0x80 and above would compare as negative
        // and be escaped, while as unsigned values they pass through and UTF-8 text stays
        // readable. An escape byte 0x1B comes out as \x1b.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// Replaces the file so that a full disk or a kill leaves the old one whole; a new file is
// readable by the user alone. A settings file that the user made a symbolic link stays one:
// the file it points to is replaced.
Expected<void> WriteWholeFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path target = path;
  std::error_code ec;
  // The atomic write puts a new file in place of its target, so given the link's own path it would
  // replace the link. If the link cannot be resolved, the path is used as it stands.
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  return platform::WriteFileAtomic(target.string(), content,
                                   platform::AtomicWriteOptions{.mode = 0600});
}

// The values of the default section that a load takes over; absent keys stay unset.
struct FileValues {
  std::optional<std::string> api_key;
  std::optional<bool> dds_only;
  std::optional<bool> sync_on_start;
  std::optional<bool> pre_release;
  std::optional<bool> use_trash;
  std::optional<bool> background_sync;
  std::optional<int> sync_interval;
  std::optional<bool> notifications;
  std::optional<bool> start_with_session;
  std::optional<std::string> log_level;
  std::optional<std::string> log;
  std::optional<std::string> livery_folder;
  std::optional<std::string> acc_documents_folder;
};

// Turns the section's texts into typed values without touching the record, so Load can call it
// before taking mutex_. A bad value adds a line to `problems` and does not stop the rest from
// being read.
FileValues MapSection(const core::IniSection& section, const core::SecretBox& secrets,
                      std::vector<std::string>& problems) {
  FileValues out;
  // Three outcomes: no entry leaves api_key unset and the record's key survives Apply; an entry
  // that decrypts sets it; one that fails to decrypt sets an empty text, which does overwrite the
  // record's key.
  if (const std::string* stored = section.Get(kApiKey)) {
    auto key = secrets.Unprotect(*stored);
    if (key) {
      out.api_key = std::move(*key);
    } else {
      // A key that cannot be recovered is dropped; the next save writes the new one.
      out.api_key = std::string();
      problems.push_back(std::string(kApiKey) + ": " + key.error().message);
    }
  }
  auto boolean = [&](const char* name, std::optional<bool>& field) {
    const std::string* text = section.Get(name);
    if (text == nullptr) return;
    // A failed parse assigns nullopt, the same state as an absent key, so Apply skips the field
    // and the record keeps its value.
    field = ParseBool(*text);
    if (!field) problems.push_back(std::string(name) + ": not a boolean value, kept as it was");
  };
  boolean(kDDSOnly, out.dds_only);
  boolean(kSyncOnStart, out.sync_on_start);
  boolean(kPreRelease, out.pre_release);
  boolean(kUseTrash, out.use_trash);
  boolean(kBackgroundSync, out.background_sync);
  boolean(kNotifications, out.notifications);
  boolean(kStartWithSession, out.start_with_session);
  if (const std::string* minutes = section.Get(kSyncInterval)) {
    out.sync_interval = ParseSyncInterval(*minutes);
    if (!out.sync_interval) {
      problems.push_back(std::string(kSyncInterval) + ": not a number of minutes, kept as it was");
    }
  }
  auto text = [&](const char* name, std::optional<std::string>& field) {
    // Texts are taken as they are, an empty one included: a key present without a value clears the
    // setting, while a missing key leaves it alone.
    if (const std::string* value = section.Get(name)) field = *value;
  };
  text(kLogLevel, out.log_level);
  text(kLog, out.log);
  text(kLiveryFolder, out.livery_folder);
  text(kACCDocumentsFolder, out.acc_documents_folder);
  return out;
}

// Copies the fields that are set and leaves the others. The caller must hold mutex_ exclusively
// when `v` is the shared record. A new setting needs its line here as well as in FileValues,
// MapSection and SaveLocked, or it will not survive a restart.
void Apply(const FileValues& in, Values& v) {
  if (in.api_key) v.ApiKey = *in.api_key;
  if (in.dds_only) v.DDSOnly = *in.dds_only;
  if (in.sync_on_start) v.SyncOnStart = *in.sync_on_start;
  if (in.pre_release) v.PreRelease = *in.pre_release;
  if (in.use_trash) v.UseTrash = *in.use_trash;
  if (in.background_sync) v.BackgroundSync = *in.background_sync;
  if (in.sync_interval) v.SyncInterval = *in.sync_interval;
  if (in.notifications) v.Notifications = *in.notifications;
  if (in.start_with_session) v.StartWithSession = *in.start_with_session;
  if (in.log_level) v.LogLevel = *in.log_level;
  if (in.log) v.Log = *in.log;
  if (in.livery_folder) v.LiveryFolder = *in.livery_folder;
  if (in.acc_documents_folder) v.ACCDocumentsFolder = *in.acc_documents_folder;
}

// Where the log file is, or will be once debug mode is on (which names "debug.log" when no
// name is set): a relative name is the process's working folder's, which the page cannot see.
std::string LogPathOf(std::string log) {
  if (log.empty()) log = "debug.log";
  std::error_code ec;
  // absolute() puts the working folder in front of a relative name, and lexically_normal() then
  // folds dot segments without looking at the disk: in /home/u, "logs/../debug.log" becomes
  // /home/u/debug.log. If the working folder cannot be determined, the bare name is returned.
  std::filesystem::path full = std::filesystem::absolute(platform::FsPath(log), ec);
  if (ec) return log;
  return platform::NativePath(platform::Utf8Path(full.lexically_normal()));
}

}  // namespace

// The API key goes out unmasked here, unlike in Describe and DescribeWithNames, so this form must
// not be used for log lines. The key names have to match those in from_json and NamesASetting.
void to_json(Json& j, const Values& v) {
  j = Json{{"ApiKey", v.ApiKey},
           {"DDSOnly", v.DDSOnly},
           {"SyncOnStart", v.SyncOnStart},
           {"PreRelease", v.PreRelease},
           {"LogLevel", v.LogLevel},
           {"log", v.Log},
           {"LiveryFolder", v.LiveryFolder},
           {"ACCDocumentsFolder", v.ACCDocumentsFolder},
           {"UseTrash", v.UseTrash},
           {"BackgroundSync", v.BackgroundSync},
           {"SyncInterval", v.SyncInterval},
           {"Notifications", v.Notifications},
           {"StartWithSession", v.StartWithSession},
           // For the page only: never read back.
           {"logPath", LogPathOf(v.Log)}};
}

// Decodes into a throwaway Values just to have wrong types throw now. The raw record is stored
// afterwards, because a decoded Values could no longer tell a missing setting from one sent with
// its default.
void from_json(const Json& j, Received& r) {
  Values checked;
  from_json(j, checked);
  r.record = j;
}

// The list has to name each setting that from_json reads; one left out here would make a record
// holding it alone be refused. {"ApiKey": null} and {"logPath": "x"} name nothing, while
// {"ApiKey": ""} counts and clears the key.
bool Received::NamesASetting() const {
  if (!record.is_object()) return false;
  for (const char* key : {"ApiKey", "DDSOnly", "SyncOnStart", "PreRelease", "LogLevel", "log",
                          "LiveryFolder", "ACCDocumentsFolder", "UseTrash", "BackgroundSync",
                          "SyncInterval", "Notifications", "StartWithSession"}) {
    const Json* value = json_util::Find(record, key);
    if (value != nullptr && !value->is_null()) return true;
  }
  return false;
}

// `stored` is this call's own copy, so the caller's record stays as it was until the result is
// passed to Update.
Values Received::Over(Values stored) const {
  from_json(record, stored);
  return stored;
}

// Overwrites what the record names and leaves other fields of `v` as the caller filled them, which
// is what lets Received::Over lay a partial record over stored values. Ranges are not checked
// here; Update clamps the interval.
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
  in.Read("UseTrash", v.UseTrash);
  in.Read("BackgroundSync", v.BackgroundSync);
  in.Read("SyncInterval", v.SyncInterval);
  in.Read("Notifications", v.Notifications);
  in.Read("StartWithSession", v.StartWithSession);
}

int ClampSyncInterval(int minutes) {
  return std::clamp(minutes, kMinSyncInterval, kMaxSyncInterval);
}

// The number must fill the whole trimmed text: " 90 " gives 90, while "1.5", "30 min" and "+30"
// are refused, as is a number too large for int. One that parses but lies outside the range is
// moved to its edge: "5" becomes 15 and "20000" becomes 10080.
std::optional<int> ParseSyncInterval(std::string_view text) {
  int minutes = 0;
  const std::string trimmed(platform::TrimUnicodeSpace(text));
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), minutes);
  if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) {
    return std::nullopt;
  }
  return ClampSyncInterval(minutes);
}

std::string MaskApiKey(const std::string& api_key) { return api_key.empty() ? "" : "***"; }

// Values are told apart by position alone, so an empty one shows as two spaces in a row. UseTrash,
// BackgroundSync, SyncInterval, Notifications and StartWithSession do not appear.
std::string Describe(const Values& v) {
  return fmt::format("{{{} {} {} {} {} {} {} {}}}", MaskApiKey(v.ApiKey), BoolText(v.DDSOnly),
                     BoolText(v.SyncOnStart), BoolText(v.PreRelease), v.LogLevel, v.Log,
                     v.LiveryFolder, v.ACCDocumentsFolder);
}

// Texts pass through Quote so that a line break or quote mark in a value sent by the page cannot
// split or blur the log line. The key is masked before it is quoted.
std::string DescribeWithNames(const Values& v) {
  return fmt::format(
      "settings.Settings{{ApiKey:{}, DDSOnly:{}, SyncOnStart:{}, PreRelease:{}, LogLevel:{}, "
      "Log:{}, LiveryFolder:{}, ACCDocumentsFolder:{}}}",
      Quote(MaskApiKey(v.ApiKey)), BoolText(v.DDSOnly), BoolText(v.SyncOnStart),
      BoolText(v.PreRelease), Quote(v.LogLevel), Quote(v.Log), Quote(v.LiveryFolder),
      Quote(v.ACCDocumentsFolder));
}

std::ostream& operator<<(std::ostream& out, const Values& v) { return out << DescribeWithNames(v); }

// Compares whole texts exactly, without trimming or folding case, so "tRue" and " true" give
// nullopt, which MapSection reports as a problem.
std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1",   "t",   "T",   "y",    "on",   "On",  "ON",
                                               "yes", "Yes", "YES", "true", "True", "TRUE"};
  static constexpr std::string_view kFalse[] = {"0",   "f",   "F",   "n",     "no",    "No",   "NO",
                                                "off", "Off", "OFF", "false", "False", "FALSE"};
  for (std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// Reads nothing: the record starts with the defaults and cfg_ is empty. A save before the first
// Load therefore treats an existing file as unread and backs it up.
Settings::Settings(std::filesystem::path settings_file, core::SecretBox secrets,
                   std::optional<Error> locate_error)
    : settings_file_(std::move(settings_file)),
      locate_error_(std::move(locate_error)),
      secrets_(std::move(secrets)) {}

Values Settings::Get() const {
  std::shared_lock lock(mutex_);
  return values_;
}

void Settings::OnStartup(core::Context* ctx) {
  // The release store pairs with the acquire load in SaveLocked, so a save on another thread that
  // sees the pointer also sees the context behind it. The context is not owned and must stay alive
  // while saves can run.
  ctx_.store(ctx, std::memory_order_release);
  log_.SetContext(ctx);
}

// The returned object keeps a plain pointer to this store, so the store must outlive it.
std::unique_ptr<Bindings> Settings::Bind() { return std::make_unique<Bindings>(this); }

void Settings::Load() {
  std::lock_guard io(io_mutex_);
  auto doc = core::LoadIniFile(settings_file_, /*loose=*/true);
  if (!doc) {
    log_.LogPrintf("settings.ini loading %s", doc.error().message);
    // Dropping the document tells the next SaveLocked that the file holds content it does not know
    // and must be backed up first. The values in the record stay as they were.
    cfg_.reset();
  } else {
    std::vector<std::string> problems;
    FileValues from_file = MapSection(doc->Default(), secrets_, problems);
    {
      // Reading and decrypting are done before this lock is taken, so callers of Get wait just for
      // the copying. The block ends it before Get is called below; asking for the shared lock
      // while holding this one would deadlock.
      std::unique_lock lock(mutex_);
      Apply(from_file, values_);
    }
    cfg_ = std::move(*doc);
    if (!problems.empty()) {
      log_.LogPrintf("settings.ini mapping %s", fmt::format("{}", fmt::join(problems, "; ")));
    }
  }
  log_.LogPrintf("Loading settings: %s", Describe(Get()));
}

generic::Result Settings::SaveSettings(const Values& received) {
  log_.LogPrintf("Settings received: %s", DescribeWithNames(received));
  // A load from another task cannot slip between taking the values and writing them.
  std::lock_guard io(io_mutex_);
  Update(received);
  // SaveLocked, not Save: io_mutex_ is already held here and a std::mutex cannot be locked twice
  // by one thread.
  return SaveLocked();
}

generic::Result Settings::SaveSettings(const Received& received) {
  // The stored values are taken and the file written under one lock, so a load or save from
  // another task cannot slip between them.
  std::lock_guard io(io_mutex_);
  // The merge happens before logging, so the line shows the complete record about to be stored and
  // not just the part the page sent.
  const Values values = received.Over(Get());
  log_.LogPrintf("Settings received: %s", DescribeWithNames(values));
  Update(values);
  return SaveLocked();
}

// Changes memory alone; the file follows in SaveLocked. If that write fails, Get still returns the
// new values.
void Settings::Update(const Values& received) {
  std::unique_lock lock(mutex_);
  values_.ApiKey = std::string(platform::TrimUnicodeSpace(received.ApiKey));
  values_.DDSOnly = received.DDSOnly;
  values_.SyncOnStart = received.SyncOnStart;
  values_.PreRelease = received.PreRelease;
  values_.UseTrash = received.UseTrash;
  values_.BackgroundSync = received.BackgroundSync;
  values_.SyncInterval = ClampSyncInterval(received.SyncInterval);
  values_.Notifications = received.Notifications;
  values_.StartWithSession = received.StartWithSession;
  values_.LogLevel = received.LogLevel;
  // A recognised level needs a file to write to, so level "info" with no stored name sets
  // "debug.log". The test looks at the stored name, since received.Log is not used.
  if (log::ParseLevel(values_.LogLevel) && values_.Log.empty()) values_.Log = "debug.log";
  // Comes after the default name is filled in, so that "off" ends with both fields empty whatever
  // ParseLevel makes of it.
  if (values_.LogLevel == "off") {
    values_.LogLevel.clear();
    values_.Log.clear();
  }
  // Log, LiveryFolder and ACCDocumentsFolder change only through the file.
}

generic::Result Settings::Save() {
  std::lock_guard io(io_mutex_);
  return SaveLocked();
}

generic::Result Settings::SaveLocked() {
  const Values values = Get();

  auto fail_save = [&](const Error& error) {
    log_.LogErrorf("Could not save settings: %s", error.message);
    return generic::NewErrorResult("Could not save settings: ", error);
  };
  if (settings_file_.empty()) {
    return fail_save(locate_error_.value_or(Error{"no settings file could be located"}));
  }

  // Encrypted before anything is written, so a failure here leaves the file and its backup
  // untouched.
  auto protected_key = secrets_.Protect(values.ApiKey);
  if (!protected_key) {
    log_.LogErrorf("Could not reflect settings: %s", protected_key.error().message);
    return generic::NewErrorResult("Could not reflect settings: ", protected_key.error());
  }

  core::IniDocument doc;
  if (cfg_) {
    // Works on a copy, so that a failed write leaves cfg_ describing what is still on disk.
    doc = *cfg_;
  } else {
    // The file could not be read or parsed at the last load. Rather than lose what the user
    // wrote there, keep its bytes next to it before a new document replaces it.
    auto exists = platform::Exists(settings_file_);
    if (!exists) return fail_save(exists.error());
    // Any failure in this block ends the save before the original is replaced. The backup's name
    // is the full file name plus the suffix, settings.ini.bak, and an earlier backup of that name
    // is overwritten. Once a save succeeds cfg_ is set, so later saves skip this until a load
    // fails again.
    if (*exists) {
      std::filesystem::path backup = settings_file_;
      backup += ".bak";
      auto old = core::ReadWholeFile(settings_file_);
      if (!old) return fail_save(old.error());
      if (auto kept = WriteWholeFile(backup, *old); !kept) return fail_save(kept.error());
      log_.LogPrintf("settings.ini could not be loaded; its previous content is kept in %s",
                     backup.string());
    }
  }

  core::IniSection& section = doc.Default();
  section.Set(kApiKey, *protected_key);
  section.Set(kDDSOnly, BoolText(values.DDSOnly));
  section.Set(kSyncOnStart, BoolText(values.SyncOnStart));
  section.Set(kPreRelease, BoolText(values.PreRelease));
  section.Set(kLogLevel, values.LogLevel);
  section.Set(kLog, values.Log);
  section.Set(kLiveryFolder, values.LiveryFolder);
  section.Set(kACCDocumentsFolder, values.ACCDocumentsFolder);
  // The settings added since the first files are written only once they differ from their
  // default (or the file already names them): files of the defaults stay as they were.
  auto set_if = [&](const char* key, bool differs, const std::string& text) {
    // With UseTrash at its default and no use-trash key, nothing is written. Turning it off adds
    // "false"; turning it on again writes "true", because the key now exists and would otherwise
    // keep the stale value.
    if (differs || section.Get(key) != nullptr) section.Set(key, text);
  };
  set_if(kUseTrash, !values.UseTrash, BoolText(values.UseTrash));
  set_if(kBackgroundSync, values.BackgroundSync, BoolText(values.BackgroundSync));
  set_if(kSyncInterval, values.SyncInterval != kDefaultSyncInterval,
         std::to_string(values.SyncInterval));
  set_if(kNotifications, !values.Notifications, BoolText(values.Notifications));
  set_if(kStartWithSession, values.StartWithSession, BoolText(values.StartWithSession));

  auto text = doc.Write();
  if (!text) return fail_save(text.error());
  if (auto written = WriteWholeFile(settings_file_, *text); !written) {
    return fail_save(written.error());
  }
  // Done after the write succeeded, so the next save starts from the document now in the file.
  cfg_ = std::move(doc);

  if (core::Context* ctx = ctx_.load(std::memory_order_acquire)) {
    ctx->Emit("settings:saved", Json(values));
  }
  return generic::Result{true, "Settings saved"};
}

std::unique_ptr<Settings> NewSettings() {
  // The store does not exist yet; these lines go to the standard log like its own.
  log::Logger log;
  std::filesystem::path file;
  std::optional<Error> locate_error;

  auto local = platform::Exists("settings.ini");
  if (!local) log.LogPrintf("Error while checking settings.ini: %s", local.error().message);
  // A settings.ini in the working directory wins. Both a missing file and a failed check fall
  // through to the per-user folder.
  if (local && *local) {
    file = "settings.ini";
    log.LogPrintf("Using local settings.ini at %s", file.string());
  } else {
    auto found = platform::SearchConfigFile("zandrel/settings.ini");
    if (found) {
      file = *found;
    } else {
      log.LogPrintf("Error while checking settings.ini in config dir: %s", found.error().message);
      // `file` stays empty here, which makes each later save fail with this error while the
      // program runs on with the defaults.
      locate_error = found.error();
    }
    log.LogPrintf("Using settings.ini at %s", file.string());
  }

  auto store =
      std::make_unique<Settings>(file, core::SecretBox(core::DefaultSecretKeyFile()), locate_error);
  store->Load();
  return store;
}

Values Bindings::LoadSettings() {
  // A failed load is logged, not reported to the page, which then gets the values already held.
  settings_->Load();
  return settings_->Get();
}

generic::Result Bindings::SaveSettings(Received received) {
  // A record with none of the settings would save the defaults over every one of them,
  // the API key included.
  if (!received.NamesASetting()) {
    return generic::Result{false,
                           "Could not save settings: the request holds none of the settings"};
  }
  return settings_->SaveSettings(received);
}

}  // namespace zandrel::settings
