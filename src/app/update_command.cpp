// `zandrel update`: checks the release host and installs a newer release next to this program,
// the way the Info page's update button does, with the same signature checks and backups.
#include "app/update_command.h"

#include <fmt/core.h>

#include <cstdio>

#include "app/application.h"
#include "app/commands.h"
#include "app/terminal_sync.h"
#include "core/escape.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace zandrel::app {

namespace {

// The exit statuses promised here have to match the returns in RunUpdate; a usage error's status
// can reach the caller only through ReadCommandFlags.
constexpr const char* kUpdateUsage =
    "Usage: zandrel update [--check]\n"
    "\n"
    "Asks the release host whether another release than this one is published (the\n"
    "development release when the setting \"pre-release\" is on) and installs it: every file\n"
    "of the release is downloaded, checked against the release signing key built into this\n"
    "program, and put in place beside it. The replaced files are kept in the folder\n"
    "old_versions/<this version> beside the program. The next start runs the new release.\n"
    "\n"
    "  --check      only say whether another release is published; nothing is installed\n"
    "\n"
    "Exit status: 0 up to date or installed (with --check: up to date or one is available),\n"
    "1 the release host could not be asked or the release could not be installed,\n"
    "2 usage error.\n";

// Version "1.2" with commit "abc" reads "1.2 (abc)"; without a commit it is just "1.2", with no
// empty parentheses.
std::string Named(const std::string& version, const std::string& commit) {
  return commit.empty() ? Shown(version) : fmt::format("{} ({})", Shown(version), Shown(commit));
}

}  // namespace

int RunUpdate(const std::vector<std::string>& args) {
  bool check_only = false;
  // A value here means the command is already settled, so it ends with that status before any
  // application is built.
  if (auto done = ReadCommandFlags(args, "update", {{"--check", "", &check_only}}, kUpdateUsage)) {
    return *done;
  }

  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  ProgressView view(ProgressView::Mode::kQuiet);
  TerminalContext context(logger, view);
  // Must come before the check, which announces its result through the context handed out at
  // start-up.
  application.OnStartup(&context);

  checks::VersionCheck check = application.checks().checkNewVersion();
  std::string running = Named(check.Current.Version, check.Current.Commit);
  // Tested before IsNewer: a failed fetch leaves Remote empty and counts as not newer, so the
  // other order would report "up to date" with status 0.
  if (!check.Error.empty()) {
    fmt::print(stderr, "Could not check for updates (running version {}): {}\n", running,
               Shown(check.Error));
    return 1;
  }
  // "Newer" means different, not higher: a running 1.3 with 1.2 published goes on to the install.
  if (!check.IsNewer) {
    fmt::print("zandrel {} is up to date.\n", running);
    return 0;
  }
  std::string remote = Named(check.Remote.Version, check.Remote.Commit);
  // Status 0 here as well as when up to date, so a script has to read the text to tell the two
  // apart.
  if (check_only) {
    fmt::print("zandrel {} is available (running version {}).\n", remote, running);
    return 0;
  }
  // Named before the update: afterwards the system's name of the running program may be
  // the backup's.
  std::string backup = "old_versions";
  // Used only in the closing message and not passed to update(), so it must name the folder the
  // updater really writes to. If the executable's path is unknown, the relative name stays.
  if (auto exe = platform::GetExecutable(); exe) {
    backup = platform::DisplayPath(exe->Dir + "/old_versions/" + check.Current.Version);
  }
  fmt::print("Installing Zandrel {} (running version {}) ...\n", remote, running);
  // Redirected output is usually buffered; without the flush this line could appear only after the
  // whole download.
  std::fflush(stdout);
  if (auto updated = application.updater().update(); !updated) {
    fmt::print(stderr, "Could not update: {}\n", Shown(updated.error().message));
    return 1;
  }
  fmt::print("Updated to Zandrel {}. The replaced files are kept in {}.\n", remote,
             ShownPath(backup));
  return 0;
}

}  // namespace zandrel::app
