#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zandrel::app {

// Each command returns the process's exit status.
// The desktop program: its window, or with `show_window` false only its tray (the session's
// autostart, "zandrel --background").
int RunWindow(int argc, char** argv, bool show_window = true);
#ifdef _WIN32
// Windows' window: Microsoft Edge in app mode on the browser-mode backend, one per user.
int RunAppWindow(bool show_window);
#endif
int RunServe(const std::vector<std::string>& args);
int RunSync(const std::vector<std::string>& args);
int RunDemo(const std::vector<std::string>& args);
int RunClean(const std::vector<std::string>& args);

// A size as people read it: "512 B", "1.2 GB", "340 MB" (units of 1024 bytes).
std::string FormatSize(uint64_t bytes);

// The page token of browser mode. It is kept in the environment, so a program restarted in
// place (same address, same environment) accepts the cookie that the open page already holds.
std::string ServeToken();

}  // namespace zandrel::app
