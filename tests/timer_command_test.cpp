// Linux only: the systemd user timer.
// `zandrel install-timer` and `zandrel remove-timer` from the outside: the built executable
// with a temporary home and configuration folder, and a stand-in for systemctl that records
// its arguments.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/fixtures.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// A program on the PATH, when there is one.
std::optional<fs::path> OnPath(const std::string& name) {
  // An unset PATH counts as an empty one: the loop does not run and the result is nullopt.
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    // For "/usr/bin:/bin" the first colon is at 8, so the first folder is "/usr/bin" and the rest
    // becomes "/bin". There the search gives npos, substr takes the whole rest, and the empty rest
    // ends the loop.
    size_t colon = rest.find(':');
    fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return std::nullopt;
}

// Gives each test a temporary folder with a home, a configuration folder, a working folder and a
// shell script in place of systemctl. Run starts the program with these, the script adds its
// arguments to the calls file, and TakeCalls hands them over, so a test can check which calls were
// made and in what order.
class TimerCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"home", "config", "work", "out"}) fs::create_directories(dir_ / sub);
    // Fails the calls whose arguments hold the word in `fail`.
    testing::WriteFile(
        systemctl_,
        fmt::format("#!/bin/sh\n"
                    "printf '%s\\n' \"$*\" >> '{}'\n"
                    "case \"$*\" in *\"$FAIL_ON\"*) [ -n \"$FAIL_ON\" ] && exit 1;; esac\n"
                    "exit 0\n",
                    calls_.string()));
    // The script was written as an ordinary file; without the execute bit the program could not
    // start it.
    fs::permissions(systemctl_, fs::perms::owner_all);
  }

  // Runs one command without further arguments to its end. The working folder matters, because a
  // settings.ini there is taken as the local settings file.
  std::unique_ptr<ChildProcess> Run(const std::string& command,
                                    std::map<std::string, std::string> env = {},
                                    std::optional<fs::path> cwd = std::nullopt) {
    // insert leaves keys that are already in the map alone, so a test's own value wins over these
    // defaults. The case without a systemctl relies on this to point ZANDREL_SYSTEMCTL at a path
    // that does not exist.
    env.insert({{"HOME", (dir_ / "home").string()},
                {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"ZANDREL_SYSTEMCTL", systemctl_.string()}});
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{zandrel::testing::ZandrelBinary(), command}, env,
        cwd.value_or(dir_ / "work"), dir_ / "out");
    // Waiting here means that the call record and the unit files are settled when Run returns.
    // Tests call Wait again to get the exit status.
    child->Wait();
    return child;
  }

  // The recorded systemctl calls, one line each; the record is emptied.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> lines;
    // The script creates the file with its first call, so no file means no call since the last
    // take.
    if (!fs::exists(calls_)) return lines;
    std::string text = testing::ReadFile(calls_);
    fs::remove(calls_);
    size_t pos = 0;
    while (pos < text.size()) {
      // The script ends each call with a line break. For "--user daemon-reload\n" the break is at
      // 20, the line is the 20 characters before it, and pos becomes 21, the size of the text,
      // which ends the loop.
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  // The folder for a user's own units below XDG_CONFIG_HOME, which Run sets to the config folder.
  // SetUp does not create it, so its absence shows that nothing was installed.
  fs::path Units() const { return dir_ / "config" / "systemd" / "user"; }
  fs::path Service() const { return Units() / "zandrel-sync.service"; }
  fs::path Timer() const { return Units() / "zandrel-sync.timer"; }

  // Must stay ahead of the two paths below: members are initialized in the order of their
  // declaration, and both are built from this folder.
  testing::TempDir dir_;
  fs::path systemctl_ = dir_ / "systemctl";
  fs::path calls_ = dir_ / "calls";
};

// The order is part of the check. An install reloads first, so that systemd knows the new timer
// when it is enabled; a removal disables the timer first and reloads last.
const std::vector<std::string> kInstallCalls{"--user daemon-reload",
                                             "--user enable --now zandrel-sync.timer"};
const std::vector<std::string> kRemoveCalls{"--user disable --now zandrel-sync.timer",
                                            "--user daemon-reload"};

TEST_F(TimerCommandTest, InstallsUnitsOnTheSettingsScheduleAndRemovesThem) {
  struct Case {
    const char* name;
    // Where the settings file is and what it says.
    bool local;
    std::string settings;
    int minutes;
  };
  // The last number is the interval expected in both the message and the timer unit: 60 when there
  // are no settings, the value from the file otherwise, and 15 when the file asks for 5.
  const Case cases[] = {
      {"no settings yet", false, "", 60},
      {"the configuration folder's", false, "sync-interval = 30\n", 30},
      {"a local settings.ini", true, "sync-interval = 240\n", 240},
      {"an interval below the minimum", false, "sync-interval = 5\n", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds share one temporary folder, so a settings file from the round before would decide
    // this one. Removing a file that does not exist is not an error.
    fs::remove(dir_ / "work" / "settings.ini");
    fs::remove(dir_ / "config" / "zandrel" / "settings.ini");
    if (!c.settings.empty()) {
      testing::WriteFile(
          c.local ? dir_ / "work" / "settings.ini" : dir_ / "config" / "zandrel" / "settings.ini",
          c.settings);
    }

    // The documents folder is passed for this run only, so its line in the service can have come
    // from nowhere but the environment of the install.
    auto install = Run("install-timer", {{"XDG_DOCUMENTS_DIR", (dir_ / "docs").string()}});
    ASSERT_EQ(install->Wait(), 0) << install->Stdout() << install->Stderr();
    EXPECT_NE(install->Stdout().find(fmt::format(
                  "Installed zandrel-sync.timer: zandrel sync runs every {} minutes; see systemctl "
                  "--user list-timers\n",
                  c.minutes)),
              std::string::npos)
        << install->Stdout();
    EXPECT_EQ(TakeCalls(), kInstallCalls);

    std::string service = testing::ReadFile(Service());
    // The line breaks on both sides make this a match of a whole line: neither a longer key that
    // ends in Type nor a longer value would pass.
    EXPECT_NE(service.find("\nType=oneshot\n"), std::string::npos) << service;
    // canonical resolves links, so the unit must name the real absolute path of the executable.
    EXPECT_NE(service.find(fmt::format("\nExecStart={} sync\n",
                                       fs::canonical(zandrel::testing::ZandrelBinary()).string())),
              std::string::npos)
        << service;
    EXPECT_NE(service.find(fmt::format("\nEnvironment=\"XDG_CONFIG_HOME={}\"\n",
                                       (dir_ / "config").string())),
              std::string::npos)
        << service;
    // ... and the same game folder.
    EXPECT_NE(service.find(fmt::format("\nEnvironment=\"XDG_DOCUMENTS_DIR={}\"\n",
                                       (dir_ / "docs").string())),
              std::string::npos)
        << service;
    // The sync runs where it finds the same settings file.
    std::string working = fmt::format("\nWorkingDirectory={}\n", (dir_ / "work").string());
    // Compares two truths: the line must be there for a local settings file and must be missing
    // for the others. The check below is stricter for those and allows no working directory at
    // all.
    EXPECT_EQ(service.find(working) != std::string::npos, c.local) << service;
    if (!c.local) {
      EXPECT_EQ(service.find("WorkingDirectory="), std::string::npos) << service;
    }

    std::string timer = testing::ReadFile(Timer());
    EXPECT_NE(timer.find(fmt::format("\nOnUnitActiveSec={}min\n", c.minutes)), std::string::npos)
        << timer;
    // OnUnitActiveSec counts from the last time the service was started, so it needs another
    // trigger for the first run; OnBootSec gives it, five minutes after boot.
    for (const char* line :
         {"\nOnBootSec=5min\n", "\nPersistent=true\n", "\nWantedBy=timers.target\n"}) {
      EXPECT_NE(timer.find(line), std::string::npos) << line << timer;
    }

    // Where systemd's own checker is on the PATH it must accept both units as well; elsewhere this
    // step is left out and the text checks above stand alone.
    if (auto analyze = OnPath("systemd-analyze")) {
      ChildProcess verify(
          {analyze->string(), "verify", "--man=no", Service().string(), Timer().string()},
          {{"HOME", (dir_ / "home").string()}}, dir_ / "work", dir_ / "out");
      EXPECT_EQ(verify.Wait(), 0) << verify.Stdout() << verify.Stderr();
    }

    // The removal is under test and also clears the units away, so the next round starts without
    // them.
    auto remove = Run("remove-timer");
    ASSERT_EQ(remove->Wait(), 0) << remove->Stdout() << remove->Stderr();
    EXPECT_EQ(TakeCalls(), kRemoveCalls);
    EXPECT_FALSE(fs::exists(Service()));
    EXPECT_FALSE(fs::exists(Timer()));
  }

  // Nothing installed: nothing to do, and systemctl is not asked.
  auto again = Run("remove-timer");
  EXPECT_EQ(again->Wait(), 0) << again->Stderr();
  EXPECT_NE(again->Stdout().find("nothing to remove"), std::string::npos) << again->Stdout();
  // Comparing with an empty list proves that the second removal made no call, since the record was
  // emptied after the last round.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{});
}

// Each failing install must end with status 1, keep both units on disk and print the commands that
// are left to run by hand.
TEST_F(TimerCommandTest, FailingOrMissingSystemctlLeavesTheFilesAndPrintsTheCommands) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> calls;
  };
  // The script records a call before it decides to fail. A failing reload therefore leaves one
  // entry, as the install stops there, while a failing enable leaves both. With no systemctl there
  // is nothing to record.
  const Case cases[] = {
      {"daemon-reload fails", {{"FAIL_ON", "daemon-reload"}}, {"--user daemon-reload"}},
      {"enable fails", {{"FAIL_ON", "enable"}}, kInstallCalls},
      {"no systemctl", {{"ZANDREL_SYSTEMCTL", (dir_ / "nowhere" / "systemctl").string()}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto install = Run("install-timer", c.env);
    EXPECT_EQ(install->Wait(), 1) << install->Stdout() << install->Stderr();
    EXPECT_EQ(TakeCalls(), c.calls);
    // The printed commands work only with the units in place. They also stay after the loop, and
    // the removal below starts from them.
    EXPECT_TRUE(fs::exists(Service()));
    EXPECT_TRUE(fs::exists(Timer()));
    EXPECT_NE(install->Stderr().find("Run these commands to finish:\n"
                                     "  systemctl --user daemon-reload\n"
                                     "  systemctl --user enable --now zandrel-sync.timer\n"),
              std::string::npos)
        << install->Stderr();
    EXPECT_EQ(install->Stdout().find("Installed"), std::string::npos) << install->Stdout();
  }

  // A removal that systemctl refuses keeps the files and says what is left to do.
  auto remove = Run("remove-timer", {{"FAIL_ON", "disable"}});
  EXPECT_EQ(remove->Wait(), 1) << remove->Stdout() << remove->Stderr();
  // The refused disable is the one call made: no reload follows, and the files stay so that the
  // printed commands can still disable the timer before deleting them.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"--user disable --now zandrel-sync.timer"});
  EXPECT_TRUE(fs::exists(Service()));
  EXPECT_TRUE(fs::exists(Timer()));
  EXPECT_NE(remove->Stderr().find("  systemctl --user disable --now zandrel-sync.timer\n"
                                  "  rm -f " +
                                  Timer().string() +
                                  "\n"
                                  "  rm -f " +
                                  Service().string() +
                                  "\n"
                                  "  systemctl --user daemon-reload\n"),
            std::string::npos)
      << remove->Stderr();
}

// A line break in a value would end it and start a unit line of its own (ExecStartPre=...).
TEST_F(TimerCommandTest, FoldersWithControlCharactersAreRefusedBeforeAnythingIsWritten) {
  // Linux allows a line break in a file name, so this folder can really be created and used as a
  // working directory.
  fs::path awkward = dir_ / "acc\nExecStartPre=touch pwned";
  fs::create_directories(awkward);
  // The working directory goes into the service only when the settings file is a local one, so
  // this file is what brings the awkward path into play.
  testing::WriteFile(awkward / "settings.ini", "sync-interval = 30\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path cwd;
  };
  const Case cases[] = {
      {"working directory", {}, awkward},
      {"documents folder",
       {{"XDG_DOCUMENTS_DIR", (dir_ / "docs\nExecStartPre=touch pwned").string()}},
       dir_ / "work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto install = Run("install-timer", c.env, c.cwd);
    EXPECT_EQ(install->Wait(), 1) << install->Stdout() << install->Stderr();
    EXPECT_NE(install->Stderr().find("control character"), std::string::npos) << install->Stderr();
    // Both units must be missing, so the refusal has to come before the first of them is written.
    EXPECT_FALSE(fs::exists(Service()));
    EXPECT_FALSE(fs::exists(Timer()));
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{});
  }
}

TEST_F(TimerCommandTest, HelpAndUsageErrors) {
  for (const char* command : {"install-timer", "remove-timer"}) {
    SCOPED_TRACE(command);
    // Started directly instead of through Run, which has no way to pass a second argument.
    ChildProcess help({zandrel::testing::ZandrelBinary(), command, "--help"},
                      {{"HOME", (dir_ / "home").string()}}, dir_ / "work", dir_ / "out");
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Stdout().find(fmt::format("Usage: zandrel {}\n", command)), std::string::npos)
        << help.Stdout();
    ChildProcess wrong({zandrel::testing::ZandrelBinary(), command, "--every=5"},
                       {{"HOME", (dir_ / "home").string()}}, dir_ / "work", dir_ / "out");
    // Status 2 marks a wrong command line, as opposed to the 1 that the tests above expect from an
    // install or removal that failed.
    EXPECT_EQ(wrong.Wait(), 2);
    EXPECT_NE(wrong.Stderr().find("unknown option \"--every=5\""), std::string::npos)
        << wrong.Stderr();
  }
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(Units()));
}

}  // namespace
}  // namespace zandrel
