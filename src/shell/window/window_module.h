#pragma once

// The desktop window is a module of its own (zandrel-window.so), loaded only when the window
// opens: the terminal commands and the browser mode never map GTK and WebKitGTK, which cost a
// few dozen megabytes of memory, and run where those libraries are not installed. The module
// calls into the program that loaded it, so both must come from the same sources: the module
// tells the commit it was built from (zandrel_window_build), and the program loads only a
// module of its own commit.

#define ZANDREL_WINDOW_EXPORT __attribute__((visibility("default")))

namespace zandrel::shell {

// The module's file name, looked for next to the executable and in the library folder that
// the install puts it in.
inline constexpr char kWindowModuleName[] = "zandrel-window.so";

}  // namespace zandrel::shell
