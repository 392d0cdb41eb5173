// The desktop program on Linux: the GTK window module (WebKitGTK window, tray icon, notices),
// which attaches its hosts to the desktop session made here; the session's rules
// (src/shell/desktop_session.h) are the executable's, which the module calls.
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/commands.h"
#include "core/escape.h"
#include "shell/desktop_session.h"
#include "shell/shell.h"
#include "shell/window/window.h"

namespace zandrel::app {

namespace {

// The window module is built only with GTK and WebKitGTK.
#ifdef ZANDREL_HAVE_WINDOW
constexpr bool kHaveWindow = true;
#else
constexpr bool kHaveWindow = false;
#endif

}  // namespace

// Without a window module that loads (not installed, or its libraries missing), the same app
// opens in the browser. A window that loads but cannot start says why and ends. Without a tray
// to start in, `--background` opens the page all the same, as the window does.
int RunWindow(int argc, char** argv, bool show_window) {
  if (!kHaveWindow) return RunWindowInBrowser("this build has no desktop window");
  auto window = shell::LoadDesktopWindow();
  if (!window) return RunWindowInBrowser(window.error().message);
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);
  // The desktop starts the schedule once its tray and notices listen.
  shell::DesktopSession session(application.background());
  shell::DesktopOptions options{.show_window = show_window, .session = &session};
  if (auto ran = (*window)(shell, options, argc, argv); !ran) {
    fmt::print(stderr, "Error: {}\n", core::EscapeControlCharacters(ran.error().message));
    return 0;
  }
  // The window is closed (or the tray's "Quit" chosen): the process ends now. Work still
  // running on its own task (a sync run, a download) is cut off rather than waited for;
  // nothing is saved at exit.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace zandrel::app
