#pragma once

// The files through which the desktop session and the systemd user manager start the program
// (Linux): the XDG autostart entry and the sync timer's two units. Made here as text, so that
// what they say can be checked without a session or a running systemd.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zandrel::platform {

// --- XDG autostart entry ---------------------------------------------------------------------

// $XDG_CONFIG_HOME/autostart/zandrel.desktop (by default ~/.config/autostart/zandrel.desktop).
std::filesystem::path AutostartEntryPath();

// One argument of a Desktop Entry's Exec key: quoted when it holds a reserved character,
// "%" doubled, and the backslashes of the quoted form escaped once more as the key's string
// type asks. The path  /my "apps"/z  is written  "/my \\"apps\\"/z"
std::string DesktopExecArgument(std::string_view argument);
// The arguments of an Exec value, the reverse of DesktopExecArgument; nullopt when the value
// is not well formed (an unclosed quote, a field code).
std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view value);

// The entry that starts `executable --background` with the session.
std::string AutostartEntry(const std::filesystem::path& executable);

// --- systemd user timer ----------------------------------------------------------------------

inline constexpr std::string_view kSyncServiceName = "zandrel-sync.service";
inline constexpr std::string_view kSyncTimerName = "zandrel-sync.timer";

// $XDG_CONFIG_HOME/systemd/user (by default ~/.config/systemd/user).
std::filesystem::path SystemdUserUnitFolder();

// Whether systemd starts a program at this path: it refuses quotes, backslashes and control
// characters in an executable's path.
bool SystemdCanStart(std::string_view executable);
// The program of a unit's command line (ExecStart=): quoted when it holds anything but plain
// path characters, "%" doubled against specifier expansion. ("$" stays: the program's path,
// unlike its arguments, is not searched for variables.)
std::string SystemdExecPath(std::string_view executable);

struct SyncServiceOptions {
  std::filesystem::path executable;
  // The folder the sync runs in; none: the user manager's default, the home folder.
  std::optional<std::filesystem::path> working_directory;
  // Variables the sync needs to find the same files as the program that wrote the unit.
  std::map<std::string, std::string> environment;
};

// The oneshot service that runs `executable sync`. Refused when the executable cannot be started
// by systemd (SystemdCanStart) or a folder or variable holds a control character: a line break
// would end the value and start a line of the unit's own.
Expected<std::string> SyncServiceUnit(const SyncServiceOptions& options);
// The timer that starts it five minutes after boot and then `interval_minutes` after each run.
std::string SyncTimerUnit(int interval_minutes);

}  // namespace zandrel::platform
