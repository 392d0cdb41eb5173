#pragma once

#include <string>
#include <vector>

namespace zandrel::app {

// Each command returns the process's exit status.
int RunWindow(int argc, char** argv);
int RunServe(const std::vector<std::string>& args);
int RunSync(const std::vector<std::string>& args);
int RunDemo(const std::vector<std::string>& args);

// The page token of browser mode. It is kept in the environment, so a program restarted in
// place (same address, same environment) accepts the cookie that the open page already holds.
std::string ServeToken();

}  // namespace zandrel::app
