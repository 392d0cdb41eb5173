#pragma once
// The Linux desktop program is two modules of its own, each loaded only where it is needed, so
// that the terminal commands and the browser mode never map their libraries and run where
// those are not installed:
//   zandrel-tray.so    the program that stays in the tray: the StatusNotifierItem with its
//                      menu and the notices, over D-Bus (GIO only), on a GLib main loop; it
//                      starts the window as a process of its own;
//   zandrel-window.so  that window's process: a GTK window with a WebKitGTK view of the page
//                      that the tray's loopback bridge serves. GTK, WebKitGTK and what they map
//                      (Mesa's GL drivers) live only there and go when the window closes.
// A module calls into the program that loaded it, so both must come from the same sources:
// each tells the commit it was built from (zandrel_module_build), and the program loads only a
// module of its own commit.

#include <functional>
#include <string>

#include "core/error.h"
#include "shell/shell.h"

#define ZANDREL_MODULE_EXPORT __attribute__((visibility("default")))

namespace zandrel::shell {

class DesktopSession;
class HttpBridge;

// The modules' file names, looked for next to the executable and in the library folder that
// the install puts them in.
inline constexpr char kTrayModuleName[] = "zandrel-tray.so";
inline constexpr char kWindowModuleName[] = "zandrel-window.so";

// The command line of the window's process: the executable with this one argument.
inline constexpr char kWindowProcessCommand[] = "--window-process";

// What the tray says to the window's process, one line each on its standard input (the page's
// address goes there, not on the command line that every user can read). The end of the input
// (the tray ended) closes the window.
inline constexpr char kWindowOpen[] = "open ";       // + the page's address: shows it
inline constexpr char kWindowPresent[] = "present";  // brings the window to the front
inline constexpr char kWindowPageReady[] = "ready";  // the page said "app:ready"
// What the window's process says, one line each on its standard output: "log LEVEL TEXT"
// (LEVEL a core::LogLevel as a number), which the tray writes to the program's log.
inline constexpr char kWindowLog[] = "log ";

// How the desktop program starts.
struct DesktopOptions {
  // False (`zandrel --background`): only the tray icon at start, the window when asked for.
  // Without a tray host the window opens all the same.
  bool show_window = true;
  // The desktop's rules, over the background schedule the tray shows and drives; the tray
  // attaches itself and the window to it.
  DesktopSession* session = nullptr;
  // Serves the page (already bound and running); each window opens a one-time code address.
  HttpBridge* bridge = nullptr;
};

// Runs the desktop program (the tray module's) until the window is closed with no tray to stay
// in, or the tray's "Quit". An error when it cannot start.
using DesktopRunner = std::function<Expected<void>(Shell& shell, const DesktopOptions& options)>;

// Runs the window (the window module's) in this process: reads what the tray says on the
// standard input and ends when the window closes. An error when it cannot start (no display).
//
// ZANDREL_SCREENSHOT=PATH (for tests): once the page is ready, writes a PNG of the visible page
// to PATH and closes the window.
using WindowRunner =
    std::function<Expected<void>(const ShellOptions& options, int argc, char** argv)>;

// Find and load the modules (they stay loaded); an error that says why when there is none, or
// it cannot be loaded (its libraries missing, an older C library). LoadDesktop also makes sure
// that the window's module is there, without loading it.
Expected<DesktopRunner> LoadDesktop();
Expected<WindowRunner> LoadWindow();

}  // namespace zandrel::shell
