#pragma once

#include <functional>

#include "core/error.h"
#include "shell/shell.h"

namespace zandrel::shell {

class DesktopSession;

// How the desktop program starts.
struct DesktopOptions {
  // False (`zandrel --background`): only the tray icon at start, the window when asked for.
  // Without a tray host the window opens all the same.
  bool show_window = true;
  // The desktop's rules, over the background schedule the tray shows and drives; the window
  // module attaches its tray and window to it. Null: no tray, no notifications.
  DesktopSession* session = nullptr;
};

// The desktop program: a GTK window with a WebKitGTK view that shows the embedded front end
// at zandrel://app/ (no network port) and carries the bridge between page and backend, and
// the tray icon (a StatusNotifierItem) with the background schedule's state and menu, and its
// desktop notifications. Closing the window ends the program, unless background sync is on and
// the tray icon is shown: then the program stays in the tray until its "Quit". An error when
// the program cannot start (no display).
//
// ZANDREL_SCREENSHOT=PATH (for tests): once the page has sent "app:ready", writes a PNG of
// the visible page to PATH and closes the window.
Expected<void> RunDesktopWindow(Shell& shell, const DesktopOptions& options, int argc, char** argv);

// The window module, found and loaded (it stays loaded): runs the desktop program as
// RunDesktopWindow does.
using DesktopWindowRunner = std::function<Expected<void>(
    Shell& shell, const DesktopOptions& options, int argc, char** argv)>;

// Finds and loads the window module (see window_module.h); an error that says why when there is
// none, or it cannot be loaded (GTK, WebKitGTK or the tray's library missing, an older C library).
Expected<DesktopWindowRunner> LoadDesktopWindow();

}  // namespace zandrel::shell
