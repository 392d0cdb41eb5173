// Linux only: the update swaps the Linux executable and restarts it through exec; the Windows
// update is tested end to end under Wine.
#include "update/updater.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "build_config.h"
#include "demo/livery_server.h"
#include "net/http.h"
#include "shell/bindings.h"
#include "support/build_paths.h"
#include "support/fixtures.h"
#include "support/release_signing.h"

namespace zandrel::update {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RecordingFrontend;
using testing::ScopedEnv;
using testing::SigningKey;
using testing::TempDir;
using testing::WriteFile;

const std::string kExe = build::kExecutableName;
// The version that the program under test claims to be. Replaced files are expected in
// old_versions below a folder of this name.
constexpr const char* kRunning = "1.0.0";

// Names of the regular files and links in a folder (not recursive).
std::set<std::string> Listing(const fs::path& dir) {
  // Every entry counts, folders too: old_versions appears in the results of the tests below. With
  // the error code a folder that does not exist gives an empty set instead of an exception.
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// An installed program in a temporary folder, reached through a link to its folder, and a
// release host on 127.0.0.1 that publishes signed release files.
class UpdaterTest : public ::testing::Test {
 protected:
  // Both key pairs are made once and shared by the tests of this suite. The fixture's updater is
  // given the public half of key_; other_key_ makes signatures that it must refuse.
  static void SetUpTestSuite() {
    key_ = new SigningKey();
    other_key_ = new SigningKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  void SetUp() override {
    // The host has to run before the next line, which puts its address into the environment for
    // the updater to find.
    ASSERT_TRUE(host_.Start().has_value());
    release_url_.emplace("ZANDREL_RELEASE_URL", host_.BaseUrl());
    WriteFile(app_ / kExe, "old executable");
    WriteFile(app_ / "companion.txt", "old companion");
    // The program is started through this link, so its path and its real folder differ. Tests can
    // then tell whether an update replaces the file behind the link or damages the link itself.
    fs::create_directory_symlink(app_, link_);
    settings::Values values;
    // A recognizable key in the settings lets a test check that update requests do not carry it.
    values.ApiKey = "secret-api-key";
    settings_.Update(values);
    updater_ = MakeUpdater(key_->PublicKeyBase64());
  }

  // Builds an updater for the given public key and ties it to the recording frontend, where the
  // log checks read its messages. Tests with another key use it to get an updater of their own
  // beside the fixture's.
  std::unique_ptr<Updater> MakeUpdater(const std::string& public_key) {
    auto updater = std::make_unique<Updater>(build_, &settings_, &http_, exec_path_, public_key);
    updater->OnStartup(frontend_.ctx());
    return updater;
  }

  // Serves `bytes` at /files/<name> and its signature at /files/<name>.minisig.
  void Publish(const std::string& name, const std::string& bytes) {
    host_.SetFile("/files/" + name, bytes);
    // The file name goes into the signature along with the bytes, so a signature made for one
    // release file does not serve for another.
    host_.SetFile("/files/" + name + ".minisig", key_->SignBytes(name, bytes));
  }

  // Publishing a file and listing it are separate steps, so a test can list files that the host
  // does not serve or serve files that are not listed. The order of the names matters: files are
  // handled in the order of the manifest.
  void SetManifest(const std::vector<std::string>& names,
                   const std::string& path = "/current.json") {
    Json files = Json::array();
    for (const auto& name : names) {
      // The path is a full address on the test host, not one relative to the manifest.
      files.push_back({{"name", name}, {"path", host_.Url("/files/" + name)}});
    }
    Json manifest = {{"version", "2.0.0"}, {"commit", "feedbeef"}, {"files", files}};
    host_.SetFile(path, manifest.dump(), "application/json");
  }

  std::string Backup(const std::string& name) {
    return ReadFile(app_ / "old_versions" / kRunning / name);
  }
  std::set<std::string> BackupListing() { return Listing(app_ / "old_versions" / kRunning); }

  static SigningKey* key_;
  static SigningKey* other_key_;
  // The order of the members matters from here on, because the paths below are built from this
  // folder as they are initialized.
  TempDir root_;
  fs::path app_ = root_ / "app-1.0";
  fs::path link_ = root_ / "current";
  std::string exec_path_ = (link_ / kExe).string();
  demo::LiveryServer host_;
  // Optional so that it can be set after the host has started, and set again by a test that wants
  // an address where nothing answers.
  std::optional<ScopedEnv> release_url_;
  settings::Settings settings_;
  core::BuildInfo build_{kRunning, "abcdef12"};
  // Uses settings_ and build_, so it is declared after them. The function looks the API key up
  // when it is called, not when the helper is built.
  net::HttpHelper http_{net::HeadersHelper([&s = settings_] { return s.Get().ApiKey; }, &build_)};
  RecordingFrontend frontend_;
  // Last, and so destroyed first: it was given the addresses of the settings and the HTTP helper,
  // which must outlive it.
  std::unique_ptr<Updater> updater_;
};
SigningKey* UpdaterTest::key_ = nullptr;
SigningKey* UpdaterTest::other_key_ = nullptr;

// The plain good case: one executable, one companion that exists already and one that is new, all
// signed with the right key.
TEST_F(UpdaterTest, InstallsSignedFilesAndKeepsTheReplacedOnes) {
  Publish(kExe, "executable 2");
  Publish("companion.txt", "companion 2");
  Publish("new.dat", "new file 2");
  SetManifest({"companion.txt", kExe, "new.dat"});

  auto updated = updater_->update();
  ASSERT_TRUE(updated.has_value()) << updated.error().message;

  // The executable is replaced at the path it was started from; companion files and the
  // backup folder live in the folder behind the link.
  EXPECT_TRUE(fs::is_symlink(link_));
  // Read through the link, which the check above found still to be a link: the update replaced the
  // file in the real folder.
  EXPECT_EQ(ReadFile(exec_path_), "executable 2");
  EXPECT_EQ(ReadFile(app_ / "companion.txt"), "companion 2");
  EXPECT_EQ(ReadFile(app_ / "new.dat"), "new file 2");
  // new.dat has no entry because there was no earlier file to keep.
  EXPECT_EQ(BackupListing(), (std::set<std::string>{kExe, "companion.txt"}));
  EXPECT_EQ(Backup(kExe), "old executable");
  EXPECT_EQ(Backup("companion.txt"), "old companion");
  // An exact list, so a temporary file left behind by the update would fail here too.
  EXPECT_EQ(Listing(app_),
            (std::set<std::string>{kExe, "companion.txt", "new.dat", "old_versions"}));
  EXPECT_EQ(Listing(app_ / "old_versions"), (std::set<std::string>{kRunning}));
  // The host serves bare bytes without a file mode, so the update has to see to the execute bit
  // itself; a restart could not start the file without it.
  EXPECT_NE(fs::status(exec_path_).permissions() & fs::perms::owner_exec, fs::perms::none);

  std::string log = frontend_.LogText();
  EXPECT_NE(
      log.find("Executable found {" + exec_path_ + " " + (fs::canonical(app_) / kExe).string()),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("Could not process"), std::string::npos) << log;

  // Nothing that the update asked for carried the API key.
  for (const auto& request : host_.Requests()) {
    EXPECT_FALSE(request.HasHeader("Api-Key")) << request.path;
  }

  // A second update before the restart: the backup folder still holds the files of the
  // version that runs, and none for the file that version did not have.
  Publish(kExe, "executable 3");
  Publish("companion.txt", "companion 3");
  Publish("new.dat", "new file 3");
  ASSERT_TRUE(updater_->update().has_value());
  EXPECT_EQ(ReadFile(exec_path_), "executable 3");
  EXPECT_EQ(ReadFile(app_ / "companion.txt"), "companion 3");
  EXPECT_EQ(ReadFile(app_ / "new.dat"), "new file 3");
  EXPECT_EQ(BackupListing(), (std::set<std::string>{kExe, "companion.txt"}));
  // Still the first content and not "executable 2", which the first update had put in place: the
  // second update must not write over an existing backup.
  EXPECT_EQ(Backup(kExe), "old executable");
  EXPECT_EQ(Backup("companion.txt"), "old companion");
}

// A large executable on an ordinary line takes longer than the overall limit of small
// requests; only a stalled download may fail.
TEST_F(UpdaterTest, SlowExecutableDownloadOutlastsTheRequestTimeLimit) {
  // Sent as 100 bytes every 100 milliseconds, 3000 bytes make 30 pieces and take about three
  // seconds, three times the limit of one second set below.
  std::string executable(3000, 'x');
  Publish(kExe, executable);
  // The reply takes the place of the file that Publish set at the same path. The signature from
  // Publish stays in use and still fits, since the bytes are the same.
  host_.SetReply("/files/" + kExe, demo::Reply{.content_type = "application/octet-stream",
                                               .body = executable,
                                               .trickle_bytes = 100,
                                               .trickle_interval = std::chrono::milliseconds(100)});
  SetManifest({kExe});
  // A helper of its own with the short limit, and an updater that uses it, so the fixture's helper
  // keeps its usual limits.
  net::HttpHelper quick_http{
      net::HeadersHelper([&s = settings_] { return s.Get().ApiKey; }, &build_),
      net::HttpOptions{.time_limit = std::chrono::seconds(1)}};
  Updater updater(build_, &settings_, &quick_http, exec_path_, key_->PublicKeyBase64());
  updater.OnStartup(frontend_.ctx());

  auto updated = updater.update();
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(ReadFile(exec_path_), executable);
  EXPECT_EQ(Backup(kExe), "old executable");
}

// Two pages that press the update button together: the second is told that an update runs,
// and the first goes on undisturbed.
TEST_F(UpdaterTest, SecondUpdateWhileOneRunsIsRefused) {
  Publish(kExe, "executable 2");
  // The late header holds the first update inside its download for three seconds, which leaves
  // time for the second call to meet it.
  host_.SetReply("/files/" + kExe, demo::Reply{.content_type = "application/octet-stream",
                                               .body = "executable 2",
                                               .header_delay = std::chrono::seconds(3)});
  SetManifest({kExe});

  std::optional<Expected<void>> first;
  // The thread writes first and the test reads it after the join, so the two do not touch it at
  // the same time.
  std::thread running([&] { first = updater_->update(); });
  // Safety net only: the first update reaches the executable's download at once.
  for (int i = 0; i < 1000 && host_.Requests("/files/" + kExe).empty(); ++i) ::usleep(10000);
  ASSERT_FALSE(host_.Requests("/files/" + kExe).empty());

  auto second = updater_->update();
  // Joined before the result of the second call is asserted: a failing assertion leaves the test
  // at once, and destroying a thread that was not joined ends the whole program.
  running.join();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "another update is already running; wait until it ends");
  // One request for two calls: the refused update did not get as far as a download of its own.
  EXPECT_EQ(host_.Requests("/files/" + kExe).size(), 1u);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value()) << first->error().message;
  EXPECT_EQ(ReadFile(exec_path_), "executable 2");
  EXPECT_EQ(Backup(kExe), "old executable");

  // Once it has ended, the next update may run.
  Publish(kExe, "executable 3");
  // Takes the delayed reply away, so the host serves the file that Publish has just set.
  host_.ClearReply("/files/" + kExe);
  ASSERT_TRUE(updater_->update().has_value());
  EXPECT_EQ(ReadFile(exec_path_), "executable 3");
}

// A link left at the temporary name (by anyone who can write to the folder) is replaced, not
// written through.
TEST_F(UpdaterTest, LinkAtTheTemporaryNameIsNotFollowed) {
  WriteFile(root_ / "elsewhere", "must stay");
  // The name under which the update writes the new executable before it takes the place of the old
  // one: a dot, the executable's name and ".new", in the same folder.
  fs::create_symlink(root_ / "elsewhere", app_ / ("." + kExe + ".new"));
  Publish(kExe, "executable 2");
  SetManifest({kExe});
  ASSERT_TRUE(updater_->update().has_value());
  EXPECT_EQ(ReadFile(root_ / "elsewhere"), "must stay");
  EXPECT_EQ(ReadFile(exec_path_), "executable 2");
  // symlink_status looks at the link itself. Asking about the path alone would follow a link, and
  // one with a missing target would pass as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(app_ / ("." + kExe + ".new"))));
}

TEST_F(UpdaterTest, PreReleaseUsesTheDevelopmentManifest) {
  Publish(kExe, "dev executable");
  SetManifest({kExe}, "/dev.json");
  // Starts from the current values, so only the one setting changes and the API key stays.
  settings::Values values = settings_.Get();
  values.PreRelease = true;
  settings_.Update(values);
  ASSERT_TRUE(updater_->update().has_value());
  EXPECT_EQ(ReadFile(exec_path_), "dev executable");
  // The release manifest was not even asked for, so the setting chooses the address before the
  // first request.
  EXPECT_TRUE(host_.Requests("/current.json").empty());
}

TEST_F(UpdaterTest, ManifestWithoutTheExecutableTouchesNothing) {
  Publish("companion.txt", "companion 2");
  struct Case {
    const char* what;
    // Run at the start of its round. Each case changes the host or the environment, and the
    // changes stay for the rounds after it.
    std::function<void()> arrange;
    // The start of the expected message. What follows it can come from the JSON parser or the
    // network and is not compared.
    std::string error;
  };
  const std::string no_binary = "no suitable binary found with name '" + kExe + "'";
  // The order counts: the 404 reply covers whatever file an earlier case set at that path, and the
  // last case moves the release address away from the host for good.
  const Case cases[] = {
      {"no executable listed", [&] { SetManifest({"companion.txt"}); }, no_binary},
      {"executable in other letter case",
       [&] {
         std::string upper = kExe;
         upper[0] = static_cast<char>(std::toupper(upper[0]));
         SetManifest({upper});
       },
       no_binary},
      {"not JSON", [&] { host_.SetFile("/current.json", "<html>maintenance</html>", "text/html"); },
       "could not fetch the release: error unmarshaling"},
      {"404", [&] { host_.SetReply("/current.json", demo::Reply{.status = 404, .body = "{}"}); },
       "could not fetch the release: invalid status code 404"},
      {"unreachable", [&] { release_url_.emplace("ZANDREL_RELEASE_URL", "http://127.0.0.1:1"); },
       "could not fetch the release: "},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto updated = updater_->update();
    ASSERT_FALSE(updated.has_value()) << c.what;
    // The reason, so a failed update can say why.
    EXPECT_EQ(updated.error().message.substr(0, c.error.size()), c.error) << c.what;
    // Neither a backup folder nor a temporary file may appear. The first case lists a companion
    // that is published and signed, and even that is not installed: the executable is looked for
    // before any file is handled.
    EXPECT_EQ(Listing(app_), (std::set<std::string>{kExe, "companion.txt"})) << c.what;
    EXPECT_EQ(ReadFile(app_ / "companion.txt"), "old companion");
  }
}

TEST_F(UpdaterTest, ExecutableThatFailsVerificationIsNeverInstalled) {
  const std::string good = "executable 2, the real one";
  // A valid signature for the good bytes. The cases that serve other bytes reuse it, so the
  // content is what fails there and not the key.
  const std::string signature = key_->SignBytes(kExe, good);
  struct Case {
    const char* what;
    std::string served;
    std::optional<std::string> signature;  // nullopt: no ".minisig" published
    const char* reason;
  };
  // Each case spoils one thing. The truncated file is just "executable", the first 10 bytes of the
  // good one. In the last case the bytes and the key are both right, but the signature was made
  // for companion.txt.
  const Case cases[] = {
      {"signed with another key", good, other_key_->SignBytes(kExe, good), "another key"},
      {"truncated", good.substr(0, 10), signature, "does not match"},
      {"replaced", "malware of the same length!", signature, "does not match"},
      {"missing signature", good, std::nullopt, "bad status: 404 Not Found"},
      {"malformed signature", good, "untrusted comment: x\nnot base64\n", "malformed signature"},
      {"signature of another release file", good, key_->SignBytes("companion.txt", good),
       "the signature is for the file companion.txt"},
  };
  Publish("companion.txt", "companion 2");
  // The companion stands before the executable, so it is handled in each round before the
  // executable is refused.
  SetManifest({"companion.txt", kExe});
  for (const auto& c : cases) {
    host_.SetFile("/files/" + kExe, c.served);
    if (c.signature) {
      host_.SetFile("/files/" + kExe + ".minisig", *c.signature);
    } else {
      // An explicit 404 is needed because the signature file set by the round before is still on
      // the host.
      host_.SetReply("/files/" + kExe + ".minisig", demo::Reply{.status = 404});
    }
    auto updated = updater_->update();
    // Cleared before the assertions and the next round; otherwise the 404 would go on hiding the
    // signatures that later cases set.
    if (!c.signature) host_.ClearReply("/files/" + kExe + ".minisig");
    ASSERT_FALSE(updated.has_value()) << c.what;
    EXPECT_TRUE(updated.error().message.starts_with("verification of " + kExe + " failed: "))
        << c.what << ": " << updated.error().message;
    EXPECT_NE(updated.error().message.find(c.reason), std::string::npos)
        << c.what << ": " << updated.error().message;
    EXPECT_EQ(ReadFile(exec_path_), "old executable") << c.what;
    EXPECT_FALSE(fs::exists(app_ / ("." + kExe + ".new"))) << c.what;
    // The refused file leaves no backup either: nothing was replaced, so there is nothing to keep.
    EXPECT_FALSE(fs::exists(app_ / "old_versions" / kRunning / kExe)) << c.what;
    // The error goes two ways, to the caller and to the log, with the same text.
    EXPECT_NE(
        frontend_.LogText().find("Could not process " + kExe + ": " + updated.error().message),
        std::string::npos)
        << c.what;
  }
  // The companion before the executable was installed (it was signed).
  EXPECT_EQ(ReadFile(app_ / "companion.txt"), "companion 2");

  // The legacy signature form is accepted too.
  host_.SetFile("/files/" + kExe, good);
  // In minisign's legacy form the signature covers the file itself, in the newer one its hash.
  host_.SetFile("/files/" + kExe + ".minisig", key_->SignBytes(kExe, good, /*legacy=*/true));
  ASSERT_TRUE(updater_->update().has_value());
  EXPECT_EQ(ReadFile(exec_path_), good);
}

TEST_F(UpdaterTest, BrokenDownloadsOfTheExecutableLeaveItInPlace) {
  Publish(kExe, "executable 2");
  // Here the executable comes first, the reverse of the test above, so that its failure shows
  // whether the files after it are still fetched.
  SetManifest({kExe, "companion.txt"});
  Publish("companion.txt", "companion 2");
  struct Case {
    const char* what;
    demo::Reply reply;
    const char* error;
  };
  // The second reply breaks off after 4 of its 12 bytes. Its expected text is empty because the
  // wording of a broken connection belongs to the HTTP library; that the update fails is enough.
  const Case cases[] = {
      {"404", demo::Reply{.status = 404, .body = "gone"}, "bad status: 404 Not Found"},
      {"dropped connection", demo::Reply{.body = "executable 2", .drop_after = 4}, ""},
  };
  for (const auto& c : cases) {
    host_.SetReply("/files/" + kExe, c.reply);
    auto updated = updater_->update();
    ASSERT_FALSE(updated.has_value()) << c.what;
    // Looks at the first character, which is the closing zero for an empty text, so the message is
    // compared only where one is given.
    if (*c.error) {
      EXPECT_EQ(updated.error().message, c.error);
    }
    EXPECT_EQ(ReadFile(exec_path_), "old executable") << c.what;
    EXPECT_FALSE(fs::exists(app_ / ("." + kExe + ".new"))) << c.what;
  }
  // The executable came first and failed: the companion after it was never fetched.
  EXPECT_TRUE(host_.Requests("/files/companion.txt").empty());
  EXPECT_EQ(ReadFile(app_ / "companion.txt"), "old companion");
}

// A failing companion does not stop the update, while a failing executable does. The update as a
// whole still succeeds, and the log is where the failures can be seen.
TEST_F(UpdaterTest, FailedCompanionFilesAreLoggedAndTheUpdateGoesOn) {
  Publish(kExe, "executable 2");
  // An existing companion that answers 404, a new one with a bad signature, a new one that
  // answers 404.
  host_.SetReply("/files/companion.txt", demo::Reply{.status = 404});
  host_.SetFile("/files/new.dat", "new bytes");
  host_.SetFile("/files/new.dat.minisig", other_key_->SignBytes("new.dat", "new bytes"));
  host_.SetReply("/files/absent.dat", demo::Reply{.status = 404});
  // The executable is last, so the update has to get past three failures to reach it.
  SetManifest({"companion.txt", "new.dat", "absent.dat", kExe});

  auto updated = updater_->update();
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(ReadFile(exec_path_), "executable 2");
  EXPECT_EQ(ReadFile(app_ / "companion.txt"), "old companion");
  // The old companion has no backup: its download failed, so it was not replaced.
  EXPECT_EQ(BackupListing(), (std::set<std::string>{kExe}));
  // Files that failed are not left at their names, nor beside them.
  EXPECT_EQ(Listing(app_), (std::set<std::string>{kExe, "companion.txt", "old_versions"}));

  std::string log = frontend_.LogText();
  EXPECT_NE(log.find("Could not process companion.txt: bad status: 404 Not Found"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Could not process new.dat: verification of new.dat failed: signed with "
                     "another key"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Could not process absent.dat: bad status: 404 Not Found"), std::string::npos)
      << log;
}

TEST_F(UpdaterTest, ReleaseFileNamesCannotLeaveTheFolder) {
  Publish(kExe, "executable 2");
  // A step to the parent folder, an absolute path, a subfolder, a Windows separator and the bare
  // parent folder. The backslash form is refused on Linux too, where it would be an ordinary
  // character in a name.
  const std::vector<std::string> names = {"../escaped", "/tmp/zandrel-absolute", "sub/file",
                                          "..\\escaped", ".."};
  std::vector<std::string> manifest_names = names;
  manifest_names.push_back(kExe);
  SetManifest(manifest_names);
  // The files are on the host, so a missing download cannot be the reason why they are not
  // installed. The log has to name the refusal.
  for (const auto& name : names) host_.SetFile("/files/" + name, "outside bytes");

  ASSERT_TRUE(updater_->update().has_value());
  EXPECT_EQ(ReadFile(exec_path_), "executable 2");
  // A name such as "../escaped", followed from app-1.0, would land in this folder, so the list
  // must hold the program's folder and the link alone.
  EXPECT_EQ(Listing(root_.path()), (std::set<std::string>{"app-1.0", "current"}));
  EXPECT_FALSE(fs::exists("/tmp/zandrel-absolute"));
  std::string log = frontend_.LogText();
  for (const auto& name : names) {
    EXPECT_NE(log.find("Could not process " + name + ": refusing release file name"),
              std::string::npos)
        << name;
    // No request was made, so the name is checked before anything is downloaded.
    EXPECT_TRUE(host_.Requests("/files/" + name).empty()) << name;
  }
}

TEST_F(UpdaterTest, BackupFolderThatCannotBeMadeStopsTheExecutable) {
  Publish(kExe, "executable 2");
  SetManifest({kExe});
  // An ordinary file at this name makes it impossible to create a folder there.
  WriteFile(app_ / "old_versions", "a file in the way");
  auto updated = updater_->update();
  ASSERT_FALSE(updated.has_value());
  EXPECT_NE(updated.error().message.find("old_versions"), std::string::npos);
  // Without a place for the backup the old executable must stay, or there would be nothing to go
  // back to.
  EXPECT_EQ(ReadFile(exec_path_), "old executable");
}

TEST_F(UpdaterTest, WithoutAUsableKeyNothingIsInstalled) {
  Publish(kExe, "executable 2");
  SetManifest({kExe});
  for (const std::string& key : {std::string(), std::string("not a key")}) {
    // The key goes to a new updater; the failure shows when update is called, not when the updater
    // is built.
    auto updater = MakeUpdater(key);
    auto updated = updater->update();
    ASSERT_FALSE(updated.has_value()) << key;
    EXPECT_TRUE(updated.error().message.starts_with("cannot verify release files: ")) << key;
    EXPECT_EQ(ReadFile(exec_path_), "old executable");
    // The key is checked before the download, so the executable was not even asked for.
    EXPECT_TRUE(host_.Requests("/files/" + kExe).empty());
  }
  // The hex form of the key works as well as the base64 one.
  ASSERT_TRUE(MakeUpdater(key_->PublicKeyHex())->update().has_value());
  EXPECT_EQ(ReadFile(exec_path_), "executable 2");
}

// Ties the updater to the signing script: the signatures come from scripts/sign-release and not
// from the test's own SignBytes, so a change to the form on either side shows here.
TEST_F(UpdaterTest, FolderSignedWithTheReleaseScriptInstalls) {
  TempDir release;
  WriteFile(release / kExe, "executable from the release folder");
  WriteFile(release / "companion.txt", "companion from the release folder");
  // A script that fails throws and so ends the test here, before files without signatures are
  // served.
  testing::RunOrThrow(fmt::format("'{}/scripts/sign-release' -s '{}' -p '{}' '{}' >/dev/null",
                                  zandrel::testing::SourceDir(), key_->SecretKeyPath().string(),
                                  key_->PublicKeyPath().string(), release.path().string()));
  // Listed after the signing, so the signature files that the script wrote into the folder are
  // served along with the release files.
  for (const auto& name : Listing(release.path())) {
    host_.SetFileFromDisk("/files/" + name, release / name);
  }
  SetManifest({kExe, "companion.txt"});
  ASSERT_TRUE(updater_->update().has_value());
  EXPECT_EQ(ReadFile(exec_path_), "executable from the release folder");
  EXPECT_EQ(ReadFile(app_ / "companion.txt"), "companion from the release folder");
}

// Goes through the registry as a page's call would. The outer result tells whether the method
// could be called; an error of the method itself is inside the outcome.
TEST_F(UpdaterTest, BindingsRejectWithTheErrorText) {
  shell::BindingRegistry registry;
  auto bindings = updater_->Bind();
  registry.Add("update", "Update", bindings.get(), &Bindings::Update);
  // No manifest has been set yet, so the host answers 404, and the text of that failure must
  // arrive unchanged.
  auto outcome = registry.Call("update", "Update", Json::array());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->error.has_value());
  EXPECT_EQ(*outcome->error, "could not fetch the release: invalid status code 404");

  Publish(kExe, "executable 2");
  SetManifest({kExe});
  outcome = registry.Call("update", "Update", Json::array());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->error.has_value());

  // A restart that cannot start anything returns its error and is logged.
  auto broken = std::make_unique<Updater>(build_, &settings_, &http_, (root_ / "absent").string(),
                                          key_->PublicKeyBase64());
  broken->OnStartup(frontend_.ctx());
  auto broken_bindings = broken->Bind();
  shell::BindingRegistry other;
  // The registry gets the bindings of the broken updater, whose executable path names a file that
  // does not exist.
  other.Add("update", "Restart", broken_bindings.get(), &Bindings::Restart);
  outcome = other.Call("update", "Restart", Json::array());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->error.has_value());
  EXPECT_NE(frontend_.LogText().find("Could not restart: " + *outcome->error), std::string::npos);
}

// The whole road: the update installs a new executable (a script standing in for the
// program), and the restart starts it from the same path with the same arguments while the
// old process ends with status 0.
TEST_F(UpdaterTest, RestartAfterAnUpdateStartsTheNewExecutable) {
  auto record = root_ / "record.txt";
  // The script empties the record, writes each of its arguments on a line of its own and then
  // "new-version". That last line shows that the record is complete.
  std::string script = "#!/bin/sh\n: > '" + record.string() +
                       "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                       "'; done\necho new-version >> '" + record.string() + "'\n";
  Publish(kExe, script);
  SetManifest({kExe});
  ASSERT_TRUE(updater_->update().has_value());

  // The restart ends the process that calls it, so it runs in a child and the test itself lives on
  // to check the result.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto restarted = updater_->restart();
    (void)restarted;
    // Reached only when the restart returns, which means that it failed; 3 sets this apart from
    // the 0 expected below. _exit leaves at once, without running the test program's exit handlers
    // in the child.
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string expected;
  // The restart hands on the arguments of the running process, here those of the test program.
  // Entry 0 is the program itself and is not among the script's arguments, so the loop starts at
  // 1. With one argument "--x" the expected text is "--x\nnew-version\n".
  auto args = platform::ProcessArgs();
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  expected += "new-version\n";
  // The new process runs on its own; wait for its record to be complete.
  for (int i = 0; i < 500 && ReadFile(record) != expected; ++i) ::usleep(20000);
  // The wait above gives up after 500 rounds of 20 milliseconds, about ten seconds. Comparing once
  // more makes the test fail with both texts shown if the record is still not right.
  EXPECT_EQ(ReadFile(record), expected);
}

}  // namespace
}  // namespace zandrel::update
