// Linux only: descriptor limits (setrlimit) and POSIX file modes of the settings file.
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include "core/ini.h"
#include "core/secret.h"
#include "platform/paths.h"
#include "shell/bindings.h"
#include "support/fixtures.h"

namespace zandrel::settings {
namespace {

namespace fs = std::filesystem;
using generic::Result;
using testing::ReadFile;
using testing::RecordingFrontend;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Looks like a real key on purpose: no output may ever show it.
const std::string kKey = "zk_live_8d2f6a1c4e9b07f35a1d6c8e2b4f9a07";

// The file that a save of the defaults writes.
const std::string kDefaultsFile =
    "api-key              = \r\n"
    "dds-only             = true\r\n"
    "sync-on-start        = false\r\n"
    "pre-release          = false\r\n"
    "log-level            = \r\n"
    "log                  = \r\n"
    "livery-folder        = \r\n"
    "acc-documents-folder = \r\n";

fs::path MakeDir(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// Splits at "\n" only, so a "\r" stays on the line. A line break at the end of the text adds no
// empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `f` and returns the lines it wrote to the standard log, without their time stamps.
template <typename F>
std::vector<std::string> StandardLogOf(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStderr());
  // The time stamp is taken to fill the first 20 characters. A shorter line is kept whole, because
  // substr throws when the start lies beyond the end.
  for (auto& line : lines) line = line.size() >= 20 ? line.substr(20) : line;
  return lines;
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every test runs with its own home, configuration, data and working folders.
class SettingsTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths and environment values below are built from it in
  // declaration order. Destruction runs the other way, so the folder goes last, after the working
  // folder and the environment guards.
  TempDir root_;
  fs::path home_ = root_ / "home";
  fs::path work_ = MakeDir(root_ / "work");
  ScopedEnv home_env_{"HOME", home_.string()};
  // With no value here the user's file falls under HOME/.config, which is the path that UserFile()
  // spells out. A test that wants another place sets the variable again before it starts a store.
  ScopedEnv config_home_env_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv config_dirs_env_{"XDG_CONFIG_DIRS", (root_ / "etc-xdg").string()};
  ScopedEnv data_home_env_{"XDG_DATA_HOME", (root_ / "data").string()};
  ScopedCwd cwd_{work_};
  RecordingFrontend page_;

  fs::path UserFile() const { return home_ / ".config" / "zandrel" / "settings.ini"; }
  fs::path KeyFile() const { return root_ / "data" / "zandrel" / "secret.key"; }

  // Starts a store the way the program does: NewSettings() picks the file from the environment and
  // loads it. Its log lines go to standard error, since no page is attached yet, and are handed
  // out through `log`. After OnStartup() the lines go to the recording page, so page_.LogText()
  // holds none of the startup lines.
  std::unique_ptr<Settings> Start(std::vector<std::string>* log = nullptr) {
    std::unique_ptr<Settings> store;
    auto lines = StandardLogOf([&] { store = NewSettings(); });
    if (log) *log = lines;
    store->OnStartup(page_.ctx());
    return store;
  }

  // A store on a given file, logging through the recording page.
  std::unique_ptr<Settings> StoreAt(const fs::path& file) {
    // Unlike Start(), this loads nothing: the store holds the defaults until the test calls
    // Load().
    auto store = std::make_unique<Settings>(file, core::SecretBox(KeyFile()));
    store->OnStartup(page_.ctx());
    return store;
  }
};

TEST_F(SettingsTest, NoFileAnywhere) {
  std::vector<std::string> log;
  auto store = Start(&log);
  // The short form lists the key, three booleans and four texts, parted by single spaces. With all
  // texts empty, that leaves one space before "true" and four after the last "false".
  EXPECT_EQ(log, (std::vector<std::string>{"Using settings.ini at " + UserFile().string(),
                                           "Loading settings: { true false false    }"}));
  // Starting makes the folder but not the file; the file appears with the first save.
  EXPECT_TRUE(fs::is_directory(UserFile().parent_path()));
  EXPECT_FALSE(fs::exists(UserFile()));
  EXPECT_EQ(store->settings_file(), UserFile());

  auto bindings = store->Bind();
  EXPECT_EQ(bindings->LoadSettings(), Values{});
  EXPECT_EQ(bindings->SaveSettings(Received{Json(Values{})}), (Result{true, "Settings saved"}));
  EXPECT_EQ(ReadFile(UserFile()), kDefaultsFile);
  // No key to protect, so no key file either.
  EXPECT_FALSE(fs::exists(KeyFile()));

  auto saved = page_.Events("settings:saved");
  // ASSERT, because the next line reads the first element.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].args, Json::array({Json(Values{})}));
}

TEST_F(SettingsTest, ConfigHomeFromEnvironment) {
  // Set before Start(), because the location is chosen while the store is being made. This guard
  // overrides the one in the fixture for the length of this test.
  ScopedEnv config("XDG_CONFIG_HOME", (root_ / "cfg").string());
  auto store = Start();
  EXPECT_EQ(store->settings_file(), root_ / "cfg" / "zandrel" / "settings.ini");
  EXPECT_TRUE(fs::is_directory(root_ / "cfg" / "zandrel"));
}

TEST_F(SettingsTest, LocalFileIsPreferredAndIsTheOneSaved) {
  WriteFile(work_ / "settings.ini", "sync-on-start = yes\n");
  WriteFile(UserFile(), "pre-release = true\n");
  std::vector<std::string> log;
  auto store = Start(&log);
  EXPECT_EQ(log, (std::vector<std::string>{"Using local settings.ini at settings.ini",
                                           "Loading settings: { true true false    }"}));
  // The path stays relative, so it holds only while the working folder is the one that cwd_
  // entered.
  EXPECT_EQ(store->settings_file(), "settings.ini");

  ASSERT_TRUE(store->Save().Success);
  // A key that the file already has keeps its place, so it comes before api-key here. Its "yes" is
  // written back in the standard form "true".
  EXPECT_TRUE(ReadFile(work_ / "settings.ini").starts_with("sync-on-start        = true\r\n"));
  EXPECT_EQ(ReadFile(UserFile()), "pre-release = true\n");
}

TEST_F(SettingsTest, CheckErrorFallsBackToTheUserFile) {
  // A link to itself makes stat fail with ELOOP instead of "not found". That error is logged, and
  // startup goes on as if there were no local file.
  fs::create_symlink("settings.ini", work_ / "settings.ini");  // a loop
  std::vector<std::string> log;
  auto store = Start(&log);
  // Three lines: the error, the chosen file and the loaded values. The size is asserted first
  // because the checks below index into the list.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(
      log[0],
      "Error while checking settings.ini: stat settings.ini: Too many levels of symbolic links");
  EXPECT_EQ(log[1], "Using settings.ini at " + UserFile().string());
  EXPECT_EQ(store->settings_file(), UserFile());
}

TEST_F(SettingsTest, NoConfigFolderCanBeMade) {
  // Plain files stand where the configuration folders would have to be, so creating "zandrel"
  // inside them fails even for root, whom permissions would not stop.
  WriteFile(root_ / "a", "a file, not a folder");
  WriteFile(root_ / "b", "a file, not a folder");
  ScopedEnv config("XDG_CONFIG_HOME", (root_ / "a").string());
  ScopedEnv dirs("XDG_CONFIG_DIRS", (root_ / "b").string());
  const std::string error =
      "could not create any of the following paths: " + (root_ / "a" / "zandrel").string() + ", " +
      (root_ / "b" / "zandrel").string();
  std::vector<std::string> log;
  auto store = Start(&log);
  // Nothing follows "at" in the second line because no path could be chosen. The store still
  // starts, with the defaults.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Error while checking settings.ini in config dir: " + error,
                     "Using settings.ini at ", "Loading settings: { true false false    }"}));

  Values wanted;
  wanted.SyncOnStart = true;
  // The save answers with the same error that startup logged, so the page learns the cause as
  // well.
  EXPECT_EQ(store->SaveSettings(wanted), (Result{false, "Could not save settings: " + error}));
  // The new values are in force even though they are not on disk.
  EXPECT_EQ(store->Get(), wanted);
  EXPECT_TRUE(page_.Events("settings:saved").empty());
  EXPECT_TRUE(Holds(page_.LogText(), "ERROR | Could not save settings: " + error + "\n"));
}

TEST_F(SettingsTest, SingleKeyFileIsCompletedInFieldOrder) {
  WriteFile(UserFile(), "dds-only = off\n");
  auto store = Start();
  // Only the one key in the file differs from the defaults. The save then leaves that key first
  // and adds the missing ones after it in field order.
  Values want;
  want.DDSOnly = false;
  EXPECT_EQ(store->Get(), want);
  ASSERT_TRUE(store->Save().Success);
  EXPECT_EQ(ReadFile(UserFile()),
            "dds-only             = false\r\n"
            "api-key              = \r\n"
            "sync-on-start        = false\r\n"
            "pre-release          = false\r\n"
            "log-level            = \r\n"
            "log                  = \r\n"
            "livery-folder        = \r\n"
            "acc-documents-folder = \r\n");
}

TEST_F(SettingsTest, BooleanForms) {
  fs::path file = root_ / "settings.ini";
  auto store = StoreAt(file);
  // The last two forms show that outer spaces and quotes are gone before the word is compared.
  const char* truthy[] = {"1",   "t",   "T",    "y",    "on",   "On",       "ON",     "yes",
                          "Yes", "YES", "true", "True", "TRUE", "  true  ", "\"yes\""};
  // In the last form the inline comment is cut off first, so "off ; why" reads as "off".
  const char* falsy[] = {"0",   "f",   "F",   "n",     "no",    "No",    "NO",
                         "off", "Off", "OFF", "false", "False", "FALSE", "off ; why"};
  // Puts `start` in force, loads a file with `text` and returns the result. Callers pass the
  // opposite of what they expect: load(false, "yes") can only return true if the file was really
  // applied.
  auto load = [&](bool start, const std::string& text) {
    Values v;
    v.SyncOnStart = start;
    store->Update(v);
    WriteFile(file, "sync-on-start = " + text + "\n");
    store->Load();
    return store->Get().SyncOnStart;
  };
  for (const char* text : truthy) EXPECT_TRUE(load(false, text)) << text;
  for (const char* text : falsy) EXPECT_FALSE(load(true, text)) << text;

  // Anything else keeps the value, with one line saying so.
  for (const char* text : {"maybe", "tRUE", "2", "", "yes please"}) {
    // Both starting values are tried, since with one alone a fallback to a fixed value would look
    // the same as keeping the old one.
    for (bool start : {true, false}) {
      page_.Clear();
      // Removing the log file makes the count of two lines below cover this load only.
      fs::remove(page_.context().logger().file());
      EXPECT_EQ(load(start, text), start) << text;
      auto lines = Lines(page_.LogText());
      ASSERT_EQ(lines.size(), 2u) << page_.LogText();
      EXPECT_EQ(lines[0],
                "settings.ini mapping sync-on-start: not a boolean value, kept as it was");
      EXPECT_TRUE(lines[1].starts_with("Loading settings: "));
    }
  }
}

TEST_F(SettingsTest, UpdateRules) {
  // One row: `file` is loaded first, then `received` is passed to Update(), and the store must
  // then hold `want`.
  struct Case {
    const char* what;
    const char* file;  // what the store loaded before
    Values received;
    Values want;
  };
  // Builds a record from the defaults by running the given setters on it in order.
  auto values = [](auto&&... set) {
    Values v;
    (set(v), ...);
    return v;
  };
  const Case cases[] = {
      {"api key is trimmed", "", values([](Values& v) {
         // The key is surrounded by a tab, a no-break space (C2 A0) and an ideographic space (E3
         // 80 80), so trimming has to know more than ASCII; the space inside stays. The literal is
         // split because a \x escape takes in every hex digit after it, and "abc" are hex digits.
         v.ApiKey =
             " \t\xC2\xA0"
             "abc def\r\n\xE3\x80\x80";
       }),
       values([](Values& v) { v.ApiKey = "abc def"; })},
      {"booleans are taken", "", values([](Values& v) {
         v.DDSOnly = false;
         v.SyncOnStart = true;
         v.PreRelease = true;
       }),
       values([](Values& v) {
         v.DDSOnly = false;
         v.SyncOnStart = true;
         v.PreRelease = true;
       })},
      {"a level starts the default log file", "", values([](Values& v) { v.LogLevel = "info"; }),
       values([](Values& v) {
         // A known level with no log file set brings in "debug.log". The unknown level "verbose"
         // further down gets no log file.
         v.LogLevel = "info";
         v.Log = "debug.log";
       })},
      {"level names ignore case", "", values([](Values& v) { v.LogLevel = "WarNing"; }),
       values([](Values& v) {
         // Case is ignored only for recognising the level; the spelling is stored as received.
         v.LogLevel = "WarNing";
         v.Log = "debug.log";
       })},
      {"a log file from the file stays", "log = mine.log\n",
       values([](Values& v) { v.LogLevel = "trace"; }), values([](Values& v) {
         // The default name is only for an empty log setting, so the name from the file wins.
         v.LogLevel = "trace";
         v.Log = "mine.log";
       })},
      {"off empties both", "log-level = debug\nlog = debug.log\n", values([](Values& v) {
         // "off" clears the level and the log file together, although the received record still
         // names a log.
         v.LogLevel = "off";
         v.Log = "debug.log";
       }),
       values([](Values&) {})},
      {"only lower-case off", "log = x.log\n", values([](Values& v) { v.LogLevel = "Off"; }),
       values([](Values& v) {
         // "Off" is not the switch: it is stored as text, and the log file stays.
         v.LogLevel = "Off";
         v.Log = "x.log";
       })},
      {"unknown level is kept as it is", "", values([](Values& v) { v.LogLevel = "verbose"; }),
       values([](Values& v) { v.LogLevel = "verbose"; })},
      {"file-only fields are not taken",
       "log = file.log\nlivery-folder = /games/liveries\nacc-documents-folder = /games/acc\n",
       values([](Values& v) {
         // These three can be changed only in the file. Update() drops what the page sends for
         // them and keeps what was loaded.
         v.Log = "page.log";
         v.LiveryFolder = "/elsewhere";
         v.ACCDocumentsFolder = "/elsewhere/acc";
       }),
       values([](Values& v) {
         v.Log = "file.log";
         v.LiveryFolder = "/games/liveries";
         v.ACCDocumentsFolder = "/games/acc";
       })},
  };
  for (const auto& c : cases) {
    fs::path file = root_ / "update.ini";
    WriteFile(file, c.file);
    // A new store for each row, so that no value carries over from the row before.
    auto store = StoreAt(file);
    store->Load();
    store->Update(c.received);
    EXPECT_EQ(store->Get(), c.want) << c.what;
  }
}

TEST_F(SettingsTest, LogSettingsAreWrittenAndCleared) {
  auto store = Start();
  Values v;
  v.LogLevel = "info";
  ASSERT_TRUE(store->SaveSettings(v).Success);
  auto doc = core::LoadIniFile(UserFile(), false);
  ASSERT_TRUE(doc);
  // A missing key would make this dereference invalid; the save is relied on to write every one of
  // the eight standard keys, empty ones included.
  EXPECT_EQ(*doc->Default().Get("log-level"), "info");
  EXPECT_EQ(*doc->Default().Get("log"), "debug.log");

  // `v` itself still has an empty Log, because the store fills in "debug.log" in its own record
  // only. After "off" the file has to match the defaults byte for byte.
  v.LogLevel = "off";
  ASSERT_TRUE(store->SaveSettings(v).Success);
  EXPECT_EQ(ReadFile(UserFile()), kDefaultsFile);

  // An unknown level is stored, but the log stays empty: "off" has just cleared it, and only a
  // known level brings in the default name.
  v.LogLevel = "chatty";
  ASSERT_TRUE(store->SaveSettings(v).Success);
  doc = core::LoadIniFile(UserFile(), false);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->Default().Get("log-level"), "chatty");
  EXPECT_EQ(*doc->Default().Get("log"), "");
}

// The trash is on unless the file says otherwise; files that never switched it off do not
// gain the key.
TEST_F(SettingsTest, TrashSettingIsWrittenOnlyOnceSwitchedOff) {
  auto store = Start();
  Values v;
  ASSERT_TRUE(store->SaveSettings(v).Success);
  EXPECT_EQ(ReadFile(UserFile()), kDefaultsFile);

  v.UseTrash = false;
  ASSERT_TRUE(store->SaveSettings(v).Success);
  auto doc = core::LoadIniFile(UserFile(), false);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->Default().Get("use-trash"), "false");
  // Start() makes a second store from the file, so this checks what is on disk and not what
  // `store` remembers.
  EXPECT_FALSE(Start()->Get().UseTrash);

  // Once the key is in the file it stays there and is set to "true"; going back to the default
  // does not remove it.
  v.UseTrash = true;
  ASSERT_TRUE(store->SaveSettings(v).Success);
  doc = core::LoadIniFile(UserFile(), false);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->Default().Get("use-trash"), "true");
  EXPECT_TRUE(Start()->Get().UseTrash);
}

// The background settings join the file only once they differ from the default; the interval
// is kept within its range whether it comes from the page or the file.
TEST_F(SettingsTest, BackgroundSettingsRoundTrip) {
  auto store = Start();
  Values v;
  ASSERT_TRUE(store->SaveSettings(v).Success);
  EXPECT_EQ(ReadFile(UserFile()), kDefaultsFile);

  v.BackgroundSync = true;
  // Below the smallest interval of 15 minutes, so the save has to raise it. The file and the
  // reloaded record both show 15 further down.
  v.SyncInterval = 5;
  v.Notifications = false;
  v.StartWithSession = true;
  ASSERT_TRUE(store->SaveSettings(v).Success);
  auto doc = core::LoadIniFile(UserFile(), false);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->Default().Get("background-sync"), "true");
  EXPECT_EQ(*doc->Default().Get("sync-interval"), "15");
  EXPECT_EQ(*doc->Default().Get("notifications"), "false");
  EXPECT_EQ(*doc->Default().Get("start-with-session"), "true");
  Values loaded = Start()->Get();
  EXPECT_TRUE(loaded.BackgroundSync);
  EXPECT_EQ(loaded.SyncInterval, 15);
  EXPECT_FALSE(loaded.Notifications);
  EXPECT_TRUE(loaded.StartWithSession);

  // Numbers are moved into the range from 15 to 10080 minutes (7 * 24 * 60): "1" and "-5" give 15,
  // "999999" gives 10080. Text that is not wholly a number leaves the default of 60, so "30min" is
  // not read as 30.
  const std::pair<std::string, int> intervals[] = {
      {"30", 30}, {" 240 ", 240}, {"1", 15},     {"999999", 7 * 24 * 60},
      {"-5", 15}, {"ten", 60},    {"30min", 60}, {"", 60}};
  for (const auto& [text, minutes] : intervals) {
    WriteFile(UserFile(), "sync-interval = " + text + "\n");
    // A fresh store for each text, so a refused value shows the default and not the interval of
    // the previous round.
    EXPECT_EQ(Start()->Get().SyncInterval, minutes) << text;
  }
}

TEST_F(SettingsTest, SaveAnnouncesTheRecordAndLogsItMasked) {
  WriteFile(UserFile(), "livery-folder = /games/liveries\n");
  auto store = Start();
  // The folder sent by the page differs from the one in the file, so the checks below can tell the
  // received record from the stored one.
  Values received;
  received.LogLevel = "error";
  received.LiveryFolder = "/from/the/page";
  ASSERT_EQ(store->SaveSettings(received), (Result{true, "Settings saved"}));

  Values want;
  want.LogLevel = "error";
  want.Log = "debug.log";
  want.LiveryFolder = "/games/liveries";
  EXPECT_EQ(store->Get(), want);
  auto saved = page_.Events("settings:saved");
  ASSERT_EQ(saved.size(), 1u);
  // The event carries the record in force after the save: with the default log name filled in and
  // the folder from the file, not the one that was sent.
  EXPECT_EQ(saved[0].args, Json::array({Json(want)}));
  // The log line shows the record as it arrived, so Log is still empty and the folder is the
  // page's. Equality of the whole list also proves that a good save logs nothing else.
  EXPECT_EQ(
      Lines(page_.LogText()),
      (std::vector<std::string>{
          "Settings received: settings.Settings{ApiKey:\"\", DDSOnly:true, SyncOnStart:false, "
          "PreRelease:false, LogLevel:\"error\", Log:\"\", LiveryFolder:\"/from/the/page\", "
          "ACCDocumentsFolder:\"\"}"}));
  auto doc = core::LoadIniFile(UserFile(), false);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->Default().Get("livery-folder"), "/games/liveries");
}

TEST_F(SettingsTest, ApiKeyIsStoredProtectedAndNeverLogged) {
  std::vector<std::string> log;
  auto store = Start(&log);
  Values received;
  received.ApiKey = "  " + kKey + "\t";
  ASSERT_TRUE(store->SaveSettings(received).Success);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both operands, and so the key, on a
  // failure.
  EXPECT_TRUE(store->Get().ApiKey == kKey) << "stored key is not the trimmed key";

  std::string file = ReadFile(UserFile());
  EXPECT_FALSE(Holds(file, kKey)) << "the file holds the key in clear";
  // The text "enc:v1:" marks a protected value, which is how a load tells it from a key in clear.
  EXPECT_TRUE(file.starts_with("api-key              = enc:v1:"));
  // Only the owner may read or write the key file. The mask drops the set-id and sticky bits from
  // the comparison.
  EXPECT_EQ(fs::status(KeyFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A fresh start reads it back.
  std::vector<std::string> restart_log;
  auto again = Start(&restart_log);
  EXPECT_TRUE(again->Get().ApiKey == kKey) << "key not read back";
  EXPECT_EQ(restart_log.back(), "Loading settings: {*** true false false    }");
  Values get = again->Bind()->LoadSettings();
  EXPECT_TRUE(get.ApiKey == kKey) << "key not read back";

  // Joins the log of the page with those of both starts, since each start writes its lines to
  // standard error before the page is attached.
  std::string all_logs = page_.LogText();
  for (const auto& line : log) all_logs += line + "\n";
  for (const auto& line : restart_log) all_logs += line + "\n";
  EXPECT_FALSE(Holds(all_logs, kKey)) << "a log line shows the key";
  // Without this line the check above would also pass if nothing had been logged at all.
  EXPECT_TRUE(Holds(all_logs, "Settings received: settings.Settings{ApiKey:\"***\", DDSOnly:true"));
}

TEST_F(SettingsTest, PlainKeyInTheFileIsReadAndWrittenBackProtected) {
  // A value without the "enc:v1:" mark is taken as the key itself, so users can type one in by
  // hand.
  WriteFile(UserFile(), "# typed by hand\napi-key = " + kKey + "\n");
  std::vector<std::string> log;
  auto store = Start(&log);
  EXPECT_TRUE(store->Get().ApiKey == kKey) << "plain key not read";
  // A plain save with no change of values is enough to turn the typed key into a protected one.
  // The comment above it stays and gets the file's own line ends.
  ASSERT_TRUE(store->Save().Success);
  std::string file = ReadFile(UserFile());
  EXPECT_FALSE(Holds(file, kKey)) << "the file still holds the key in clear";
  EXPECT_TRUE(file.starts_with("# typed by hand\r\napi-key              = enc:v1:"));
  auto again = Start();
  EXPECT_TRUE(again->Get().ApiKey == kKey) << "key not read back";
  std::string all_logs = page_.LogText();
  for (const auto& line : log) all_logs += line + "\n";
  EXPECT_FALSE(Holds(all_logs, kKey)) << "a log line shows the key";
}

TEST_F(SettingsTest, KeyThatCannotBeDecryptedIsDroppedWithOneLine) {
  // Protected under another key file, so the value is well formed but cannot be opened with the
  // key that the store uses.
  auto foreign = core::SecretBox(root_ / "other-user.key").Protect(kKey);
  ASSERT_TRUE(foreign);
  struct Case {
    const char* what;
    // Chooses between two errors for the same stored text: with no key file the message names the
    // missing file, with one it says that the key does not match.
    bool own_key_exists;
    std::string stored;
    std::string reason;
  };
  const Case cases[] = {
      {"no key of our own yet", false, *foreign,
       "the protected value cannot be decrypted: no key file at " + KeyFile().string()},
      {"another user's key", true, *foreign,
       "the protected value cannot be decrypted with the key in " + KeyFile().string()},
      {"damaged", true, "enc:v1:%%%", "the protected value is damaged"},
  };
  for (const auto& c : cases) {
    fs::remove(KeyFile());
    if (c.own_key_exists) {
      // Protect() makes the key file when there is none. The protected text itself is not needed.
      ASSERT_TRUE(core::SecretBox(KeyFile()).Protect("make a key"));
    }
    fs::remove(page_.context().logger().file());
    fs::path file = root_ / "settings.ini";
    WriteFile(file, "api-key = " + c.stored + "\n");
    auto store = StoreAt(file);
    Values before;
    // With a key in memory beforehand, the test shows that a value that cannot be decrypted
    // empties the field. A bad boolean, by contrast, leaves its field as it was.
    before.ApiKey = "previous";
    store->Update(before);
    store->Load();
    EXPECT_TRUE(store->Get().ApiKey.empty()) << c.what << ": key not dropped";
    auto lines = Lines(page_.LogText());
    // One line for the dropped key and one for the loaded values; the load itself goes on.
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_TRUE(lines[0].starts_with("settings.ini mapping api-key: " + c.reason)) << lines[0];
    EXPECT_EQ(lines[1], "Loading settings: { true false false    }");

    // The next save replaces the dead value with the key in force.
    ASSERT_TRUE(store->Save().Success);
    // 25 characters are the whole first line: the name padded to 21, "= " and the line end.
    EXPECT_EQ(ReadFile(file).substr(0, 25), "api-key              = \r\n") << c.what;
    // A new key can be stored right after the old one was dropped. In the first row there is no
    // key file until this save makes one.
    Values with_key;
    with_key.ApiKey = kKey;
    ASSERT_TRUE(store->SaveSettings(with_key).Success);
    auto reread = StoreAt(file);
    reread->Load();
    EXPECT_TRUE(reread->Get().ApiKey == kKey) << c.what << ": fresh key not read back";
    EXPECT_FALSE(Holds(page_.LogText(), kKey)) << c.what << ": a log line shows the key";
  }
}

TEST_F(SettingsTest, BadFilesKeepTheValuesAndLogOneLine) {
  struct Case {
    const char* what;
    // Puts the broken content at the path, after a good file has been loaded from there and
    // removed.
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const Case cases[] = {
      {"garbage", [](const fs::path& f) { WriteFile(f, "log = fine\nthis is no ini line\n"); },
       "line 2: neither a section header, a comment nor a key"},
      {"binary", [](const fs::path& f) { WriteFile(f, std::string("\0\x01\x02\xff", 4)); },
       "line 1: neither a section header"},
      {"unclosed quotes", [](const fs::path& f) { WriteFile(f, "log = \"\"\"open\n"); },
       "line 1: value in triple quotes without its closing quotes"},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); },
       "read " + (root_ / "bad.ini").string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    fs::path file = root_ / "bad.ini";
    // remove_all, because the row before may have left a folder here.
    fs::remove_all(file);
    // Loaded first so that the record differs from the defaults; otherwise keeping the values
    // would look the same as resetting them.
    WriteFile(file, "sync-on-start = true\nlog-level = kept\n");
    auto store = StoreAt(file);
    store->Load();
    Values before = store->Get();
    fs::remove_all(file);
    c.make(file);
    fs::remove(page_.context().logger().file());
    store->Load();
    // In the first row "log = fine" is a good line before the bad one, yet Log stays empty.
    // Nothing from a file that fails to parse reaches the record.
    EXPECT_EQ(store->Get(), before) << c.what;
    auto lines = Lines(page_.LogText());
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_TRUE(lines[0].starts_with("settings.ini loading " + c.error)) << lines[0];
    EXPECT_EQ(lines[1], "Loading settings: { true true false kept   }");
  }
  // Root can open the file whatever its mode, so the check makes sense only for other users.
  if (::geteuid() != 0) {
    fs::path file = root_ / "unreadable.ini";
    WriteFile(file, "sync-on-start = true\n");
    fs::permissions(file, fs::perms::none);
    auto store = StoreAt(file);
    store->Load();
    // Nothing was loaded before, so the values kept are the defaults.
    EXPECT_EQ(store->Get(), Values{});
    EXPECT_TRUE(Holds(page_.LogText(), "settings.ini loading open "));
  }
}

TEST_F(SettingsTest, SaveAfterAFailedLoadKeepsACopyOfTheOldFile) {
  fs::path file = root_ / "settings.ini";
  WriteFile(file, "custom = 1\nsync-on-start = true\n");
  auto store = StoreAt(file);
  store->Load();
  // The second line lacks its "=", so the whole file fails to parse.
  const std::string broken = "# my notes\nsync-on-start true\n";
  WriteFile(file, broken);
  store->Load();

  // Starts from the values of the first load, which the failed one left alone; hence sync-on-start
  // is true in the file written below.
  Values v = store->Get();
  v.PreRelease = true;
  ASSERT_EQ(store->SaveSettings(v), (Result{true, "Settings saved"}));
  // The copy is the broken text byte for byte, so the user's notes are not lost. The unknown key
  // "custom" from the first, good file is missing from the new file below, because the earlier
  // document is not used again either.
  EXPECT_EQ(ReadFile(root_ / "settings.ini.bak"), broken);
  // A new document from the record: the keys of the broken file are not guessed at.
  EXPECT_EQ(ReadFile(file),
            "api-key              = \r\n"
            "dds-only             = true\r\n"
            "sync-on-start        = true\r\n"
            "pre-release          = true\r\n"
            "log-level            = \r\n"
            "log                  = \r\n"
            "livery-folder        = \r\n"
            "acc-documents-folder = \r\n");
  EXPECT_TRUE(
      Holds(page_.LogText(), "settings.ini could not be loaded; its previous content is kept in " +
                                 (root_ / "settings.ini.bak").string() + "\n"));
}

TEST_F(SettingsTest, SaveFailuresLeaveTheValuesInForce) {
  struct Case {
    const char* what;
    fs::path file;
    std::function<void()> prepare;
    std::string message;
  };
  // The first two rows fail on the settings file itself and are told as "save" errors. The third
  // fails earlier, while the API key is being protected for the document, and is told as a
  // "reflect" error.
  const Case cases[] = {
      {"missing folder", root_ / "gone" / "settings.ini", [] {},
       "Could not save settings: create " + (root_ / "gone" / "settings.ini").string() +
           ": No such file or directory"},
      {"a folder where the file should be", root_ / "folder.ini",
       [this] { fs::create_directory(root_ / "folder.ini"); },
       "Could not save settings: read " + (root_ / "folder.ini").string() + ": Is a directory"},
      {"damaged key file", root_ / "fine.ini", [this] { WriteFile(KeyFile(), "too short"); },
       "Could not reflect settings: " + KeyFile().string() + " is not a valid key file"},
  };
  for (const auto& c : cases) {
    c.prepare();
    auto store = StoreAt(c.file);
    store->Load();
    // Cleared after the load, so that the checks below concern the save.
    page_.Clear();
    Values v;
    v.ApiKey = kKey;
    v.SyncOnStart = true;
    Result result = store->SaveSettings(v);
    EXPECT_FALSE(result.Success) << c.what;
    EXPECT_TRUE(result.Message.starts_with(c.message)) << c.what << ": " << result.Message;
    // The record changes before anything is written, so the new values count in memory although
    // the save failed. The comparison sits inside EXPECT_TRUE to keep the key out of the output.
    EXPECT_TRUE(store->Get() == v) << c.what << ": values in memory changed";
    EXPECT_TRUE(page_.Events("settings:saved").empty()) << c.what;
    EXPECT_TRUE(Holds(page_.LogText(), "ERROR | " + c.message)) << c.what;
    EXPECT_FALSE(Holds(page_.LogText(), kKey)) << c.what << ": a log line shows the key";
  }
  // The unusable key file stops the save before the settings file is created, so no half-filled
  // file remains.
  EXPECT_FALSE(fs::exists(root_ / "fine.ini"));
  // Skipped for root, who can write to the folder regardless of its mode.
  if (::geteuid() != 0) {
    fs::path folder = MakeDir(root_ / "read-only");
    // Reading and entering stay allowed; only creating a file inside is refused.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    auto store = StoreAt(folder / "settings.ini");
    Result result = store->SaveSettings(Values{});
    EXPECT_FALSE(result.Success);
    EXPECT_TRUE(result.Message.ends_with("Permission denied")) << result.Message;
  }
}

TEST_F(SettingsTest, CommentsUnknownKeysAndSectionsSurvive) {
  // Mixes spacing, both key separators, both comment signs and a section, so the expected text
  // below shows what a save keeps and what it brings into one form.
  WriteFile(UserFile(),
            "# my settings\r\n"
            "\r\n"
            "dds-only=off\r\n"
            ";unknown one\r\n"
            "custom-key : kept value\r\n"
            "log-level = info ; inline comments go\r\n"
            "\r\n"
            "#   about extra   \r\n"
            "[extra]\r\n"
            "x=1\r\n"
            "api-key = not-ours\r\n"
            "# trailing comment\r\n");
  auto store = Start();
  EXPECT_EQ(store->Get().LogLevel, "info");
  // The api-key under [extra] is not ours: settings are read only from the part before the first
  // section.
  EXPECT_EQ(store->Get().ApiKey, "");
  ASSERT_TRUE(store->Save().Success);
  // Comments stay with the key or section after them, and ":" becomes "=". Missing keys are added
  // before [extra], not at the end of the file. Values line up within each section, so x is padded
  // only to the width of api-key. The inline comment and the comment after the last key are not
  // written back.
  EXPECT_EQ(ReadFile(UserFile()),
            "# my settings\r\n"
            "dds-only             = false\r\n"
            "; unknown one\r\n"
            "custom-key           = kept value\r\n"
            "log-level            = info\r\n"
            "api-key              = \r\n"
            "sync-on-start        = false\r\n"
            "pre-release          = false\r\n"
            "log                  = \r\n"
            "livery-folder        = \r\n"
            "acc-documents-folder = \r\n"
            "\r\n"
            "# about extra\r\n"
            "[extra]\r\n"
            "x       = 1\r\n"
            "api-key = not-ours\r\n");
}

TEST_F(SettingsTest, AwkwardValuesRoundTrip) {
  // Each value holds something the file format gives a meaning of its own: comment signs, quotes,
  // outer spaces, a line break or a backslash at the end. The writer has to quote it so that the
  // reader returns the same text.
  const std::string values[] = {
      "C:\\Games\\ACC;old",   "Liveries #2",
      "with `backtick`",      "say \"cheese\"",
      "\"fully quoted\"",     "'single'",
      "  padded  ",           "two\nlines",
      "all ;#`\"' of\nthem ", "ends in a backslash\\",
  };
  for (const std::string& value : values) {
    // The page sets the log level as it is; the folders come only from the file.
    core::IniDocument doc;
    // Written through the document class, so the first load already depends on the quoting and not
    // on text typed into the test.
    doc.Default().Set("livery-folder", value);
    doc.Default().Set("acc-documents-folder", value);
    WriteFile(UserFile(), *doc.Write());
    auto store = Start();
    Values v = store->Get();
    ASSERT_EQ(v.LiveryFolder, value);
    // Sends the same text through the page's path as well. None of these values is a known level,
    // so the store adds no log file and `v` can serve as the expected record.
    v.LogLevel = value;
    ASSERT_TRUE(store->SaveSettings(v).Success);

    auto again = Start();
    Values want = v;
    EXPECT_EQ(again->Get(), want) << ReadFile(UserFile());
  }
  // A folder with ";" goes in backticks, also when it was typed in double quotes.
  for (const char* typed : {"`D:\\Sim;Racing`", "\"D:\\Sim;Racing\""}) {
    // Double quotes are understood on reading, but the save below writes the value in backticks
    // either way.
    WriteFile(UserFile(), std::string("livery-folder = ") + typed + "\n");
    auto store = Start();
    EXPECT_EQ(store->Get().LiveryFolder, "D:\\Sim;Racing") << typed;
    ASSERT_TRUE(store->Save().Success);
    EXPECT_TRUE(Holds(ReadFile(UserFile()), "livery-folder        = `D:\\Sim;Racing`\r\n"));
  }
}

TEST_F(SettingsTest, ValueWithoutAWrittenFormIsRefusedAndNothingWritten) {
  auto store = Start();
  Values v;
  v.ApiKey = kKey;
  // This save succeeds, which leaves a file that the refused save must not touch.
  ASSERT_TRUE(store->SaveSettings(v).Success);
  const std::string before = ReadFile(UserFile());
  // Drops the event of the first save, so the check for no events below is about the refused one.
  page_.Clear();
  // The reader would take the carriage return for part of the line end.
  v.LogLevel = "one\r\ntwo";
  Result result = store->SaveSettings(v);
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Message,
            "Could not save settings: the value of \"log-level\" holds a carriage return before a "
            "line break, which the file cannot keep");
  EXPECT_EQ(ReadFile(UserFile()), before);
  EXPECT_TRUE(page_.Events("settings:saved").empty());
  // The earlier key can still be read and decrypted by a fresh store.
  EXPECT_EQ(Start()->Get().ApiKey, kKey);
}

TEST_F(SettingsTest, FullDiskDuringASaveLeavesThePreviousFileWhole) {
  fs::path file = root_ / "settings.ini";
  Values v;
  v.ApiKey = kKey;
  v.SyncOnStart = true;
  // Also makes the key file, so the child process below does not have to write one under its
  // limit.
  ASSERT_TRUE(StoreAt(file)->SaveSettings(v).Success);
  const std::string before = ReadFile(file);

  // Run in a child process, where writes beyond 64 bytes fail with EFBIG as on a full disk.
  auto save_on_a_full_disk = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The settings file is longer than 64 bytes, so the write has to fail partway. SIGXFSZ is
    // ignored first because its default action would kill the process before write could return
    // EFBIG.
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Settings store(file, core::SecretBox(KeyFile()));
    // Loads first, so that the save changes an existing document in the same way as in normal use.
    store.Load();
    Values changed = store.Get();
    changed.LogLevel = "warning";
    changed.PreRelease = true;
    Result result = store.SaveSettings(changed);
    // Standard error is a file in the child too, so the answer is told by the exit status.
    bool refused = !result.Success &&
                   result.Message.starts_with("Could not save settings: write ") &&
                   result.Message.ends_with("File too large");
    // Exit status 0 means the save was refused with the expected message. _Exit ends the child at
    // once, without the exit handlers it took over from the parent.
    std::_Exit(refused ? 0 : 1);
  };
  // The empty pattern accepts any output; only the exit status counts.
  EXPECT_EXIT(save_on_a_full_disk(), ::testing::ExitedWithCode(0), "");

  EXPECT_EQ(ReadFile(file), before);
  // A temporary file from the broken save would have a name starting with "." in this folder.
  for (const std::string& name : testing::EntryNames(root_.path())) {
    EXPECT_FALSE(name.starts_with(".")) << "left behind: " << name;
  }
  auto store = StoreAt(file);
  store->Load();
  // The parent's file still gives the record of the first save, with neither the new level nor the
  // changed flag.
  EXPECT_EQ(store->Get(), v);
}

TEST_F(SettingsTest, LinkedSettingsFileStaysALink) {
  fs::path real = MakeDir(root_ / "dotfiles") / "zandrel.ini";
  WriteFile(real, "custom = kept\n");
  fs::create_directories(UserFile().parent_path());
  // The settings path is a link to a file in another folder. Moving a new file onto that path
  // would replace the link and leave the real file stale, so the save has to write to the target.
  fs::create_symlink(real, UserFile());
  auto store = Start();
  Values v;
  v.SyncOnStart = true;
  ASSERT_TRUE(store->SaveSettings(v).Success);
  EXPECT_TRUE(fs::is_symlink(UserFile()));
  EXPECT_TRUE(Holds(ReadFile(real), "custom               = kept\r\n"));
  EXPECT_TRUE(Holds(ReadFile(real), "sync-on-start        = true\r\n"));
}

TEST_F(SettingsTest, PageSaveThatNamesNoSettingIsRefusedAndWritesNothing) {
  auto store = Start();
  auto bindings = store->Bind();
  shell::BindingRegistry registry;
  // The calls go through the registry by name with JSON arguments, so the step from JSON to a
  // received record is part of the test.
  registry.Add("settings", "SaveSettings", bindings.get(), &Bindings::SaveSettings);
  // Tells apart a call that could not be made, which fails the test, from a save that was refused,
  // which arrives as a normal result with success set to false.
  auto save = [&](const char* args) {
    auto outcome = registry.Call("settings", "SaveSettings", Json::parse(args));
    EXPECT_TRUE(outcome) << args << ": " << outcome.error().message;
    return outcome && outcome->result ? *outcome->result : Json();
  };
  // Sets two fields away from their defaults, so a refused request that still reset the record
  // would be noticed.
  ASSERT_EQ(save(R"([{"ApiKey": "zk_live_8d2f6a1c4e9b07f35a1d6c8e2b4f9a07", "DDSOnly": false}])"),
            Json::parse(R"({"success": true, "message": "Settings saved"})"));
  const std::string before = ReadFile(UserFile());
  page_.Clear();

  // No record, an empty one, one with only unknown names ("Apikeys" is not ApiKey) and one whose
  // known names are all null. A null counts as not naming the setting.
  for (const char* args : {"[null]", "[{}]", R"([{"unknown": 1, "Apikeys": "x"}])",
                           R"([{"ApiKey": null, "LogLevel": null}])"}) {
    EXPECT_EQ(save(args), Json::parse(R"({"success": false, "message":
              "Could not save settings: the request holds none of the settings"})"))
        << args;
  }
  EXPECT_EQ(ReadFile(UserFile()), before);
  EXPECT_TRUE(page_.Events("settings:saved").empty());
  EXPECT_EQ(store->Get().ApiKey, kKey);
  EXPECT_FALSE(store->Get().DDSOnly);

  // One known key, in any letter case, makes it a record: that setting is saved, and every
  // setting the record does not name keeps its stored value, the API key above all.
  EXPECT_EQ(save(R"([{"ddsonly": true}])")["success"], true);
  Values expected;
  expected.ApiKey = kKey;
  expected.DDSOnly = true;
  EXPECT_EQ(Start()->Get(), expected);
}

TEST_F(SettingsTest, PageSaveOfPartOfTheRecordKeepsTheSettingsItDoesNotName) {
  auto store = Start();
  auto bindings = store->Bind();
  shell::BindingRegistry registry;
  registry.Add("settings", "SaveSettings", bindings.get(), &Bindings::SaveSettings);
  auto save = [&](const std::string& record) {
    auto outcome = registry.Call("settings", "SaveSettings", Json::parse("[" + record + "]"));
    EXPECT_TRUE(outcome && outcome->result && (*outcome->result)["success"] == true) << record;
  };
  // Gives four settings values other than the defaults, so that any of them falling back to its
  // default shows up below.
  save(R"({"ApiKey": "zk_live_8d2f6a1c4e9b07f35a1d6c8e2b4f9a07", "SyncOnStart": true,
           "UseTrash": false, "SyncInterval": 90})");

  struct Case {
    const char* record;
    // Makes the same change to the expected record as the JSON should make to the stored one.
    std::function<void(Values&)> change;
  };
  const Case cases[] = {
      {R"({"DDSOnly": false})", [](Values& v) { v.DDSOnly = false; }},
      {R"({"ApiKey": null, "BackgroundSync": true})", [](Values& v) { v.BackgroundSync = true; }},
      {R"({"SyncInterval": 30, "unknown": "x"})", [](Values& v) { v.SyncInterval = 30; }},
      // Naming the key empty is how the user removes it.
      {R"({"ApiKey": ""})", [](Values& v) { v.ApiKey.clear(); }},
  };
  // Carried from row to row and never reset, so each row also checks that the changes of earlier
  // rows are still there. The row with a null ApiKey must leave the key alone; only the last row,
  // with an empty text, removes it.
  Values expected = store->Get();
  ASSERT_EQ(expected.ApiKey, kKey);
  for (const auto& c : cases) {
    c.change(expected);
    save(c.record);
    EXPECT_EQ(store->Get(), expected) << c.record;
    // The first check covers the record in memory, this one the file.
    EXPECT_EQ(Start()->Get(), expected) << c.record << ": as read back from the file";
  }
}

TEST_F(SettingsTest, LoadPicksUpEditsAndKeepsFieldsOfRemovedKeys) {
  auto store = Start();
  auto bindings = store->Bind();
  WriteFile(UserFile(), "sync-on-start = true\nlog-level = debug\n");
  Values got = bindings->LoadSettings();
  EXPECT_TRUE(got.SyncOnStart);
  EXPECT_EQ(got.LogLevel, "debug");
  // The new file names neither sync-on-start nor log-level. A load sets only the fields whose keys
  // are present, so both keep their values from the load before.
  WriteFile(UserFile(), "pre-release = 1\n");
  got = bindings->LoadSettings();
  EXPECT_TRUE(got.SyncOnStart);
  EXPECT_TRUE(got.PreRelease);
  EXPECT_EQ(got.LogLevel, "debug");
  fs::remove(UserFile());
  // A missing file is no error and no reset: the record stays as it was.
  EXPECT_EQ(bindings->LoadSettings(), got);
}

TEST(SettingsValuesTest, JsonForm) {
  Values v;
  v.Log = "debug.log";
  v.LiveryFolder = "L";
  // logPath is added by the conversion to JSON; the record has no such field.
  Json json = v;
  // The log's full path, for the page: a relative name is the working folder's.
  EXPECT_EQ(json["logPath"],
            platform::NativePath(platform::Utf8Path(fs::current_path() / "debug.log")));
  // Taken out because it depends on the working folder. The rest is compared as text, which also
  // fixes the order of the names.
  json.erase("logPath");
  EXPECT_EQ(json.dump(),
            R"({"ApiKey":"","DDSOnly":true,"SyncOnStart":false,"PreRelease":false,)"
            R"("LogLevel":"","log":"debug.log","LiveryFolder":"L","ACCDocumentsFolder":"",)"
            R"("UseTrash":true,"BackgroundSync":false,"SyncInterval":60,"Notifications":true,)"
            R"("StartWithSession":false})");
  // An absolute path is passed on as it is, without the working folder in front.
  v.Log = "/var/tmp/zandrel.log";
  EXPECT_EQ(Json(v)["logPath"], platform::NativePath("/var/tmp/zandrel.log"));
  // Names left out of the JSON keep their defaults, so `want` sets only the five that are given.
  auto decoded = json_util::DecodeText<Values>(
      R"({"ApiKey":"k","DDSOnly":false,"log":"x.log","ACCDocumentsFolder":"D","UseTrash":false})");
  ASSERT_TRUE(decoded);
  Values want;
  want.ApiKey = "k";
  want.DDSOnly = false;
  want.Log = "x.log";
  want.ACCDocumentsFolder = "D";
  want.UseTrash = false;
  EXPECT_EQ(*decoded, want);
  // JSON is stricter than the file: "yes" is a boolean there, but here a text in a boolean field
  // makes the whole decoding fail.
  EXPECT_FALSE(json_util::DecodeText<Values>(R"({"DDSOnly":"yes"})"));
}

TEST(SettingsValuesTest, DescriptionsMaskTheKey) {
  Values v;
  v.ApiKey = kKey;
  v.LogLevel = "info";
  v.LiveryFolder = "a \"b\"\n";
  // The short form writes texts as they are, so quotes and even the line break come through
  // unescaped. The two spaces after "info" enclose the empty Log.
  EXPECT_EQ(Describe(v), "{*** true false false info  a \"b\"\n }");
  // The named form escapes quotes and line breaks, so a record always fits on one log line.
  EXPECT_EQ(
      DescribeWithNames(v),
      "settings.Settings{ApiKey:\"***\", DDSOnly:true, SyncOnStart:false, PreRelease:false, "
      "LogLevel:\"info\", Log:\"\", LiveryFolder:\"a \\\"b\\\"\\n\", ACCDocumentsFolder:\"\"}");
  std::ostringstream out;
  // GoogleTest prints values with this operator when a comparison fails, so it has to mask the key
  // too.
  out << v;
  EXPECT_FALSE(Holds(out.str(), kKey));
}

}  // namespace
}  // namespace zandrel::settings
