#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zandrel::shell {
class DesktopSession;
struct Shell;
}  // namespace zandrel::shell

namespace zandrel::app {

// Whether a command-line argument asks for help: "--help" and "-h", and on Windows "/?" as
// its programs take it (on Linux "/?" could be a path).
bool IsHelpOption(std::string_view arg);

// A flag of a terminal command: its name, another spelling ("-n"; may be empty), and the bool
// it sets.
struct CommandFlag {
  std::string_view name;
  std::string_view alias;
  bool* set;
};

// Reads a terminal command's arguments as its flags and the help options. Returns the exit
// status when the command has nothing more to do: 0 once `usage` is printed for help, 2 once an
// argument that is none of them is named on stderr (control characters escaped) with `usage`;
// nullopt when it is to run. Any unknown argument is an error, wherever the help option stands.
std::optional<int> ReadCommandFlags(const std::vector<std::string>& args, std::string_view command,
                                    std::initializer_list<CommandFlag> flags,
                                    std::string_view usage);

// Each command returns the process's exit status.
// The desktop program: its window, or with `show_window` false only its tray (the session's
// autostart, "zandrel --background"). On Linux without a window module that loads, the same
// app in the web browser (browser mode with a one-time code), until its last tab is closed.
// (window_linux.cpp: the tray module, with the window in a process of its own;
// window_windows.cpp: Microsoft Edge in app mode on the browser-mode backend, one per user.)
int RunWindow(int argc, char** argv, bool show_window = true);
#ifndef _WIN32
// The Linux desktop on `shell` (with its session's tray when `session` is given), until the
// window closes with no tray to stay in or the tray's "Quit", when the process ends (work still
// running is cut off, nothing is saved at exit). Returns only the error when it cannot start.
Expected<void> RunDesktop(shell::Shell& shell, bool show_window, shell::DesktopSession* session);
// The window's process that the Linux tray starts (shell::kWindowProcessCommand).
int RunWindowProcess(int argc, char** argv);
#endif
// The desktop start where the window cannot open (`why`): the same app in the browser, when
// there is a graphical session to show one in, until its last tab is closed.
int RunWindowInBrowser(const std::string& why);
int RunServe(const std::vector<std::string>& args);
int RunSync(const std::vector<std::string>& args);
int RunDemo(const std::vector<std::string>& args);
int RunClean(const std::vector<std::string>& args);

// A size as people read it: "512 B", "1.2 GiB", "340 MiB" (units of 1024 bytes, named so);
// every size the terminal shows goes through it, as every size the page shows goes through
// the front end's formatSize, which follows the same rule.
std::string FormatSize(uint64_t bytes);

// Whether a graphical session (X11 or Wayland) is there to show a window or a browser in.
bool HaveGraphicalSession();

// The page token of browser mode. It is kept in the environment, so a program restarted in
// place (same address, same environment) accepts the cookie that the open page already holds.
std::string ServeToken();

}  // namespace zandrel::app
