#pragma once

#include <string>
#include <vector>

namespace zandrel::app {

// Each command returns the process's exit status.
int RunWindow(int argc, char** argv);
int RunServe(const std::vector<std::string>& args);
int RunSync(const std::vector<std::string>& args);
int RunDemo(const std::vector<std::string>& args);

}  // namespace zandrel::app
