#pragma once

#include <string>
#include <vector>

namespace zandrel::app {

// `zandrel install-timer` / `zandrel remove-timer`: the systemd user timer that runs
// `zandrel sync` on the settings' schedule (Linux). Each returns the process's exit status.
int RunInstallTimer(const std::vector<std::string>& args);
int RunRemoveTimer(const std::vector<std::string>& args);

}  // namespace zandrel::app
