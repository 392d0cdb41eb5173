#pragma once

#include <string>
#include <vector>

namespace zandrel::app {

// `zandrel update [--check]`: the page's update in the terminal. Returns the exit status.
int RunUpdate(const std::vector<std::string>& args);

}  // namespace zandrel::app
