// `zandrel install-timer` and `zandrel remove-timer`: background sync for machines without a
// desktop session, as a systemd user timer that runs `zandrel sync` on the settings' schedule.
#include "app/timer_command.h"

#include <fmt/core.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands.h"
#include "app/terminal_sync.h"
#include "core/escape.h"
#include "core/settings.h"
#include "platform/dirs.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/session_files.h"
#include "platform/systemd_user.h"

namespace zandrel::app {

namespace {

// Status 2 is also what both timer commands return where there is no systemd user manager.
constexpr const char* kInstallUsage =
    "Usage: zandrel install-timer\n"
    "\n"
    "Sets up a systemd user timer that runs \"zandrel sync\" every N minutes, N being the\n"
    "setting \"sync-interval\" (the Settings page's \"Every N minutes\"; 60 unless changed),\n"
    "for machines without a desktop session. It writes zandrel-sync.service and\n"
    "zandrel-sync.timer to $XDG_CONFIG_HOME/systemd/user (by default ~/.config/systemd/user),\n"
    "then runs \"systemctl --user daemon-reload\" and \"systemctl --user enable --now\n"
    "zandrel-sync.timer\". The first sync runs at once (or five minutes after boot). The\n"
    "sync uses the settings file this command finds. Run it again after changing the interval.\n"
    "Linux only; on Windows the desktop program keeps the schedule itself.\n"
    "\n"
    "Exit status: 0 installed, 1 the files could not be written or systemctl failed (the\n"
    "commands to run are printed), 2 usage error.\n";

constexpr const char* kRemoveUsage =
    "Usage: zandrel remove-timer\n"
    "\n"
    "Stops and removes the systemd user timer of \"zandrel install-timer\": runs\n"
    "\"systemctl --user disable --now zandrel-sync.timer\", deletes zandrel-sync.service and\n"
    "zandrel-sync.timer and runs \"systemctl --user daemon-reload\". Linux only.\n"
    "\n"
    "Exit status: 0 removed or not installed, 1 systemctl failed or a file could not be\n"
    "deleted (the commands to run are printed), 2 usage error.\n";

constexpr const char* kWindowsSchedule =
    "zandrel: on Windows the schedule is the desktop program's own: switch on \"Sync in the\n"
    "background\" on the Settings page. install-timer and remove-timer are for Linux.\n";

namespace fs = std::filesystem;

// The app:: qualifier is needed: inside this namespace the plain name finds this overload, and the
// string would convert back to a path and recurse without end.
std::string ShownPath(const fs::path& path) { return app::ShownPath(platform::Utf8Path(path)); }

// `systemctl --user ...`; its output goes where ours goes. Empty when it ran and succeeded,
// else why not.
std::string Systemctl(const std::vector<std::string>& args) {
  auto ran = platform::RunSystemctl(args);
  return ran ? std::string() : ran.error().message;
}

// Prints the commands exactly as given, so a caller must quote any path beforehand, as RemoveTimer
// does with ShellWord.
void PrintCommands(const std::vector<std::string>& commands) {
  fmt::print(stderr, "Run these commands to finish:\n");
  for (const auto& command : commands) fmt::print(stderr, "  {}\n", command);
}

// A word for a POSIX shell: in single quotes unless it is plain.
std::string ShellWord(const std::string& word) {
  // An empty word has to be quoted as well, or the shell would drop it. A leading ~ or a space is
  // not in the plain set and so leads to quotes.
  if (!word.empty() &&
      word.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@=") ==
          std::string::npos) {
    return word;
  }
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Builds text for the user to type, for example "systemctl --user enable --now
// zandrel-sync.timer"; the program's own calls go through Systemctl. The unit name is spelled out
// here, so it must stay equal to platform::kSyncTimerName.
std::string TimerCommand(std::string_view verb) {
  return fmt::format("systemctl --user {} zandrel-sync.timer", verb);
}

// Checks the executable, the folder and the unit text before touching the disk, then writes the
// files, reloads systemd and enables the timer. A failure in the later steps leaves what was
// already written; running the command again writes both files anew.
int InstallTimer() {
  auto executable = platform::ExecutablePath();
  if (!executable) {
    fmt::print(stderr, "zandrel: {}\n", executable.error().message);
    return 1;
  }
  if (!platform::SystemdCanStart(*executable)) {
    fmt::print(stderr,
               "zandrel: systemd cannot start a program whose path holds quotes, backslashes or "
               "control characters: {}\nMove Zandrel to another folder and run install-timer "
               "there.\n",
               core::EscapeControlCharacters(*executable));
    return 1;
  }
  fs::path folder = platform::SystemdUserUnitFolder();
  if (folder.empty()) {
    fmt::print(
        stderr,
        "zandrel: no folder for systemd user units: neither XDG_CONFIG_HOME nor HOME is set\n");
    return 1;
  }

  // The sync has to read the settings file that this command reads: a settings.ini in the
  // working directory wins over the configuration folder's, so the unit runs in this folder
  // then; otherwise in the home folder, which holds none or the same one the desktop reads.
  auto settings = settings::NewSettings();
  platform::SyncServiceOptions service;
  service.executable = fs::path(*executable);
  // A relative path means that the settings were found from the working directory, so the service
  // has to start there to find the same file. If the current folder cannot be read, the option is
  // left unset.
  if (settings->settings_file().is_relative() && !settings->settings_file().empty()) {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (!ec) service.working_directory = here;
  }
  // The user manager may not share this shell's folders; the sync looks for its settings,
  // its key and the game's folder in those.
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"}) {
    // Only absolute values are passed on. A relative one would mean another folder once the
    // service starts elsewhere, and an unset or empty one leaves the sync to its defaults.
    auto value = platform::GetEnv(name);
    if (value && !value->empty() && value->front() == '/') service.environment[name] = *value;
  }
  // The clamped value goes into both the timer unit and the closing message, so the message states
  // the interval that was written.
  int interval = settings::ClampSyncInterval(settings->Get().SyncInterval);
  // Made before the folder is created, so a path that a unit cannot hold ends the command with
  // nothing written.
  auto service_unit = platform::SyncServiceUnit(service);
  if (!service_unit) {
    fmt::print(stderr,
               "zandrel: the timer's units cannot be written: {}.\nRun install-timer from a folder "
               "whose path has no control characters, with XDG folders that have none either.\n",
               service_unit.error().message);
    return 1;
  }

  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) {
    fmt::print(stderr, "zandrel: create {}: {}\n", ShownPath(folder), ErrorCodeText(ec));
    return 1;
  }
  const std::pair<fs::path, std::string> files[] = {
      {folder / platform::kSyncServiceName, *service_unit},
      {folder / platform::kSyncTimerName, platform::SyncTimerUnit(interval)},
  };
  // The service is written before the timer, so a failure between the two does not leave a new
  // timer file without its service.
  for (const auto& [path, content] : files) {
    if (auto written = platform::WriteFileAtomic(platform::Utf8Path(path), content); !written) {
      fmt::print(stderr, "zandrel: {}\n", written.error().message);
      return 1;
    }
    fmt::print("Wrote {}\n", ShownPath(path));
  }

  // The reload makes systemd read the new unit files before it is asked to enable one; if it
  // fails, enabling is not tried.
  std::string failure = Systemctl({"daemon-reload"});
  if (failure.empty())
    failure = Systemctl({"enable", "--now", std::string(platform::kSyncTimerName)});
  if (!failure.empty()) {
    fmt::print(stderr, "The timer is written but not enabled: {}\n", failure);
    // Both commands are listed whichever one failed, since repeating the reload does no harm.
    PrintCommands({"systemctl --user daemon-reload", TimerCommand("enable --now")});
    return 1;
  }
  fmt::print(
      "Installed zandrel-sync.timer: zandrel sync runs every {} minutes; see systemctl --user "
      "list-timers\n",
      interval);
  // Without lingering, the user's systemd manager ends with the last session and the timer with
  // it. This is a hint only; the status stays 0.
  if (!platform::UserLingers()) {
    fmt::print(
        "It runs while you are logged in. To have it run while you are not, too: loginctl "
        "enable-linger\n");
  }
  return 0;
}

// Works in the reverse order of the install: stop and disable the timer, delete the files, then
// reload. Finding neither file counts as success, so a second removal returns 0.
int RemoveTimer() {
  fs::path folder = platform::SystemdUserUnitFolder();
  if (folder.empty()) {
    fmt::print(
        stderr,
        "zandrel: no folder for systemd user units: neither XDG_CONFIG_HOME nor HOME is set\n");
    return 1;
  }
  const fs::path files[] = {folder / platform::kSyncTimerName, folder / platform::kSyncServiceName};
  bool any = false;
  for (const auto& path : files) {
    // A file that cannot be looked at counts as there: removing it says why.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link is still found and removed. On an
    // error such as a denied folder the type is not not_found, which makes the file count as
    // present.
    any = any || fs::symlink_status(path, ec).type() != fs::file_type::not_found;
  }
  if (!any) {
    fmt::print("zandrel-sync.timer is not installed in {}: nothing to remove.\n",
               ShownPath(folder));
    return 0;
  }
  // The order matters to the code below: the disable command is first, so the list without its
  // first entry is what remains once the timer is disabled.
  std::vector<std::string> by_hand{TimerCommand("disable --now")};
  for (const auto& path : files) by_hand.push_back("rm -f " + ShellWord(platform::Utf8Path(path)));
  by_hand.push_back("systemctl --user daemon-reload");

  // Disabling comes before deletion, and a failure here keeps both files, so the command can be
  // run again from the start.
  if (std::string failure = Systemctl({"disable", "--now", std::string(platform::kSyncTimerName)});
      !failure.empty()) {
    fmt::print(stderr, "The timer is still installed: {}\n", failure);
    PrintCommands(by_hand);
    return 1;
  }
  for (const auto& path : files) {
    auto removed = platform::RemoveFile(platform::Utf8Path(path));
    // A missing file is accepted because the check above needs only one of the two to exist.
    if (!removed && !removed.error().missing) {
      fmt::print(stderr, "zandrel: remove {}: {}\n", ShownPath(path), removed.error().text);
      // The timer is already disabled here, so that command is left out. The rm -f lines name both
      // files, and -f makes one that was already deleted no error.
      PrintCommands({by_hand.begin() + 1, by_hand.end()});
      return 1;
    }
    fmt::print("Removed {}\n", ShownPath(path));
  }
  // Until the reload, systemd may keep the deleted units in memory.
  if (std::string failure = Systemctl({"daemon-reload"}); !failure.empty()) {
    fmt::print(stderr, "The timer is stopped and its files are removed, but: {}\n", failure);
    PrintCommands({"systemctl --user daemon-reload"});
    return 1;
  }
  fmt::print("Removed zandrel-sync.timer: zandrel sync no longer runs on a schedule.\n");
  return 0;
}

// Flags are read first, so --help and usage errors are answered even on a system without a systemd
// user manager. The empty flag list means that the timer commands have no options of their own.
int RunTimerCommand(const std::vector<std::string>& args, const char* command, const char* usage,
                    int (*run)()) {
  if (auto done = ReadCommandFlags(args, command, {}, usage)) return *done;
  if (!platform::HasSystemdUserManager()) {
    fmt::print(stderr, "{}", kWindowsSchedule);
    return 2;
  }
  return run();
}

}  // namespace

int RunInstallTimer(const std::vector<std::string>& args) {
  return RunTimerCommand(args, "install-timer", kInstallUsage, InstallTimer);
}
int RunRemoveTimer(const std::vector<std::string>& args) {
  return RunTimerCommand(args, "remove-timer", kRemoveUsage, RemoveTimer);
}

}  // namespace zandrel::app
