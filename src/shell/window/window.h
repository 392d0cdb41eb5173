#pragma once

#include "core/error.h"
#include "shell/shell.h"

namespace zandrel::shell {

// The desktop window: a GTK window with a WebKitGTK view that shows the embedded front end
// at zandrel://app/ (no network port) and carries the bridge between page and backend.
// Runs until the window is closed; an error when the window cannot start (no display).
//
// ZANDREL_SCREENSHOT=PATH (for tests): once the page has sent "app:ready", writes a PNG of
// the visible page to PATH and closes the window.
Expected<void> RunDesktopWindow(Shell& shell, int argc, char** argv);

}  // namespace zandrel::shell
