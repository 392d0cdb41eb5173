#pragma once

// The desktop window is a module of its own (zandrel-window.so), loaded only when the window
// opens: the terminal commands and the browser mode never map GTK and WebKitGTK, which cost a
// few dozen megabytes of memory, and run where those libraries are not installed. The module
// calls into the program that loaded it, so both must come from the same build.

#include <string>

#include "build_config.h"

#define ZANDREL_WINDOW_EXPORT __attribute__((visibility("default")))

namespace zandrel::shell {

// The module's file name, looked for next to the executable and in the library folder that
// the install puts it in.
inline constexpr char kWindowModuleName[] = "zandrel-window.so";

// What the program and the module compare before the module runs: a module of another build
// may not match the program's objects.
inline std::string WindowModuleBuild() {
  return std::string(build::kAppVersion) + "+" + build::kAppCommit;
}

}  // namespace zandrel::shell
