#pragma once

// The systemd user manager, which runs the sync timer's units (Linux). Windows has none: there
// the desktop program keeps the schedule itself, and these calls do nothing.

#include <string>
#include <vector>

#include "platform/error.h"

namespace zandrel::platform {

// Whether this system has a systemd user manager to run the sync timer.
bool HasSystemdUserManager();

// Runs `systemctl --user <args>` (the program named by ZANDREL_SYSTEMCTL, else systemctl from
// the PATH) with this process's standard streams and waits for it. Errors: "could not start
// <program>: <reason>", "systemctl --user <args> failed (exit status N)", "systemctl --user
// <args> ended by signal N".
Expected<void> RunSystemctl(const std::vector<std::string>& args);

// Whether the user manager keeps running while the user is logged out ("loginctl
// enable-linger"); false when that cannot be told.
bool UserLingers();

}  // namespace zandrel::platform
