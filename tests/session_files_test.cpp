// Linux only: the Linux desktop's autostart entry and systemd units; Windows starts through its Run
// key (windows/autostart_windows_test.cpp).
// The autostart entry and the sync timer's units: their quoting, their content, and switching
// the start with the session on and off in a temporary configuration folder.
#include "platform/session_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Each case goes both ways: the writer must give exactly the expected text and the parser must
// turn that text back into the argument, so escaping changed on one side alone fails here.
TEST(DesktopExecTest, QuotesWhatTheEntryReservesAndReadsItBack) {
  struct Case {
    std::string argument;
    // The text as it stands in the file, after both layers of escaping; the C++ literal adds a
    // third. One backslash in the path becomes two inside the quotes and four in the string type,
    // hence eight in the source. A dollar gets one backslash, doubled to two, hence four in the
    // source.
    std::string written;
  };
  // The empty argument must be written as a pair of quotes; written as nothing it would vanish,
  // and reading back would give only --background.
  const Case cases[] = {
      {"/usr/bin/zandrel", "/usr/bin/zandrel"},
      {"/opt/My Apps/zandrel", "\"/opt/My Apps/zandrel\""},
      // A quote, a backtick and a dollar take one backslash inside the quotes ...
      {"/opt/it's \"here\"/z", "\"/opt/it's \\\\\"here\\\\\"/z\""},
      {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
      // ... a backslash one more, and the string type doubles both.
      {"/opt/back\\slash/z", "\"/opt/back\\\\\\\\slash/z\""},
      // A percent sign is doubled, quoted or not.
      {"/opt/100%/z", "/opt/100%%/z"},
      {"/opt/100% sure/z", "\"/opt/100%% sure/z\""},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DesktopExecArgument(c.argument), c.written) << c.argument;
    // The second argument shows where the first one ends: if the space in "/opt/My Apps/zandrel"
    // were not protected, three arguments would come back instead of two.
    auto read = ParseDesktopExec(DesktopExecArgument(c.argument) + " --background");
    ASSERT_TRUE(read.has_value()) << c.argument;
    EXPECT_EQ(*read, (std::vector<std::string>{c.argument, "--background"})) << c.argument;
  }
}

TEST(DesktopExecTest, RefusesAnUnclosedQuoteAndFieldCodes) {
  // In turn: a quote that never closes, a field code that a launcher would replace, and a percent
  // sign with nothing after it. The whole value is refused, not cut down to the part that could be
  // read.
  for (const char* value : {"\"/opt/z --background", "/usr/bin/z %U", "/usr/bin/z %"}) {
    EXPECT_FALSE(ParseDesktopExec(value).has_value()) << value;
  }
  // The string type's \s is decoded to a space before the line is split, so it separates arguments
  // like a plain space. Spaces at either end add no empty arguments.
  EXPECT_EQ(ParseDesktopExec("  /usr/bin/z\\s--background  "),
            (std::vector<std::string>{"/usr/bin/z", "--background"}));
}

TEST(AutostartTest, EntryStartsTheExecutableInTheTray) {
  EXPECT_EQ(AutostartEntry("/home/me/My Apps/zandrel"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zandrel\n"
            "Comment=Keeps the liveries of the collections you follow in step, from the tray\n"
            "Exec=\"/home/me/My Apps/zandrel\" --background\n"
            "Icon=zandrel\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// Points the home and configuration variables into a temporary folder, so that switching the start
// on or off never touches the autostart entry of whoever runs the tests.
class AutostartFolderTest : public ::testing::Test {
 protected:
  fs::path Entry() const { return dir_ / "config" / "autostart" / "zandrel.desktop"; }

  // Must stay the first member: the two variables below are initialized from it, and as members
  // are destroyed in reverse order, the folder outlives both.
  TempDir dir_;
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
};

TEST_F(AutostartFolderTest, SwitchesOnAndOffForAnExecutableWithAnAwkwardPath) {
  // Holds a space, quotes, a percent sign, a backslash and a dollar at once, so the entry is
  // recognized only if reading undoes every kind of escaping. No such file is created; only the
  // path counts.
  const fs::path executable = dir_ / "my \"apps\" 100% \\ $x" / "zandrel";
  EXPECT_EQ(AutostartEntryPath(), Entry());
  EXPECT_FALSE(StartsWithSession(executable));

  ASSERT_TRUE(SetStartWithSession(true, executable).has_value());
  EXPECT_EQ(ReadFile(Entry()), AutostartEntry(executable));
  EXPECT_TRUE(StartsWithSession(executable));
  // The whole path is compared, so a program of the same name in another folder does not count as
  // started.
  EXPECT_FALSE(StartsWithSession(dir_ / "other" / "zandrel"));
  // Switching on again rewrites the same entry; no temporary file is left beside it.
  ASSERT_TRUE(SetStartWithSession(true, executable).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(Entry().parent_path()), fs::directory_iterator()),
            1);

  ASSERT_TRUE(SetStartWithSession(false, executable).has_value());
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_FALSE(StartsWithSession(executable));
  // Off when it is off already is fine.
  EXPECT_TRUE(SetStartWithSession(false, executable).has_value());
}

TEST_F(AutostartFolderTest, AnEntryForAnotherProgramOrSwitchedOffByTheDesktopDoesNotCount) {
  const fs::path executable = "/usr/bin/zandrel";
  // The first text is the one that counts, and each later one spoils a single thing: another path,
  // either of two keys that switch the entry off, the wrong group, an unclosed quote, or no Exec
  // line at all.
  const std::pair<const char*, bool> entries[] = {
      {"[Desktop Entry]\nExec=/usr/bin/zandrel --background\n", true},
      {"[Desktop Entry]\nExec=/usr/local/bin/zandrel --background\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/zandrel --background\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/zandrel --background\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"[Desktop Action x]\nExec=/usr/bin/zandrel --background\n", false},
      {"[Desktop Entry]\nExec=\"/usr/bin/zandrel --background\n", false},
      {"[Desktop Entry]\nName=Zandrel\n", false},
  };
  for (const auto& [text, starts] : entries) {
    WriteFile(Entry(), text);
    EXPECT_EQ(StartsWithSession(executable), starts) << text;
  }
}

TEST(SystemdUnitsTest, ProgramPathIsQuotedAgainstSplittingAndSpecifiers) {
  // Unlike in the desktop entry, a dollar stays as it is here; a percent sign is doubled in both.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/zandrel", "/usr/bin/zandrel"},
      {"/home/me/My Apps/zandrel", "\"/home/me/My Apps/zandrel\""},
      {"/opt/100%/$HOME/z", "\"/opt/100%%/$HOME/z\""},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
  };
  for (const auto& [path, written] : cases) EXPECT_EQ(SystemdExecPath(path), written) << path;
  // What systemd refuses to start, however quoted.
  for (const char* path :
       {"/opt/it's/z", "/opt/\"q\"/z", "/opt/back\\slash/z", "/opt/new\nline/z", ""}) {
    EXPECT_FALSE(SystemdCanStart(path)) << path;
  }
  // A space, a percent sign and a dollar are no reason to refuse, since the quoting above can
  // express them.
  EXPECT_TRUE(SystemdCanStart("/home/me/My Apps 100%/$z"));
}

TEST(SystemdUnitsTest, ServiceRunsTheSyncWhereItFindsTheSettings) {
  EXPECT_EQ(SyncServiceUnit({.executable = "/home/me/My Apps/zandrel"}).value(),
            "[Unit]\n"
            "Description=Zandrel: sync the liveries of the collections you follow\n"
            "\n"
            "[Service]\n"
            "Type=oneshot\n"
            "ExecStart=\"/home/me/My Apps/zandrel\" sync\n");
  // The working directory stays unquoted despite its space, with only the percent sign doubled.
  // Each environment line puts name and value together inside one pair of quotes, where a quote in
  // the value takes a backslash.
  EXPECT_EQ(SyncServiceUnit({.executable = "/usr/bin/zandrel",
                             .working_directory = fs::path("/home/me/acc 100%"),
                             .environment = {{"XDG_CONFIG_HOME", "/home/me/.cfg \"x\""},
                                             {"XDG_DATA_HOME", "/data/$d"}}})
                .value(),
            "[Unit]\n"
            "Description=Zandrel: sync the liveries of the collections you follow\n"
            "\n"
            "[Service]\n"
            "Type=oneshot\n"
            "ExecStart=/usr/bin/zandrel sync\n"
            "WorkingDirectory=/home/me/acc 100%%\n"
            "Environment=\"XDG_CONFIG_HOME=/home/me/.cfg \\\"x\\\"\"\n"
            "Environment=\"XDG_DATA_HOME=/data/$d\"\n");
}

TEST(SystemdUnitsTest, ValuesThatWouldStartALineOfTheirOwnAreRefused) {
  // A line break inside a value would end its line, and systemd would read the rest as a setting
  // of its own, here a further command to run. The tab is refused only for the working directory;
  // a program path can carry one as \t within its quotes.
  const std::pair<const char*, SyncServiceOptions> cases[] = {
      {"program path", {.executable = "/opt/z\nExecStartPre=/bin/evil/zandrel"}},
      {"working directory",
       {.executable = "/usr/bin/zandrel",
        .working_directory = fs::path("/home/me/acc\nExecStartPre=/bin/evil")}},
      {"a tab in the working directory",
       {.executable = "/usr/bin/zandrel", .working_directory = fs::path("/home/me/a\tb")}},
      {"XDG folder",
       {.executable = "/usr/bin/zandrel",
        .environment = {{"XDG_DOCUMENTS_DIR", "/home/me/docs\r\nExecStartPre=/bin/evil"}}}},
  };
  for (const auto& [what, options] : cases) {
    auto unit = SyncServiceUnit(options);
    EXPECT_FALSE(unit.has_value()) << what << ": " << unit.value_or("");
  }
}

TEST(SystemdUnitsTest, TimerStartsTheSyncEveryIntervalAfterTheLastRun) {
  // The interval counts from the last run, so after a boot it has nothing to count from; the
  // five-minute start gives it that first run. The 45 appears in both the description and the
  // interval.
  EXPECT_EQ(SyncTimerUnit(45),
            "[Unit]\n"
            "Description=Zandrel: sync the liveries every 45 minutes\n"
            "\n"
            "[Timer]\n"
            "OnBootSec=5min\n"
            "OnUnitActiveSec=45min\n"
            "Persistent=true\n"
            "\n"
            "[Install]\n"
            "WantedBy=timers.target\n");
}

}  // namespace
}  // namespace zandrel::platform
