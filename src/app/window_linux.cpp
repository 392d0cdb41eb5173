// The desktop program on Linux: the tray module (tray icon, notices, on a GLib main loop) in
// front of the loopback bridge that serves the page, and the window in a process of its own
// (the window module: GTK and WebKitGTK), started by the tray and ended when it closes; see
// src/shell/desktop_modules.h. The session's rules (src/shell/desktop_session.h) are the
// executable's, which the tray module calls.
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/application.h"
#include "app/commands.h"
#include "core/escape.h"
#include "platform/socket.h"
#include "shell/desktop_modules.h"
#include "shell/desktop_session.h"
#include "shell/http_bridge.h"
#include "shell/shell.h"

namespace zandrel::app {

namespace {

// The window's modules are built only with GTK and WebKitGTK.
#ifdef ZANDREL_HAVE_WINDOW
constexpr bool kHaveWindow = true;
#else
constexpr bool kHaveWindow = false;
#endif

}  // namespace

Expected<void> RunDesktop(shell::Shell& shell, bool show_window, shell::DesktopSession* session) {
  auto desktop = shell::LoadDesktop();
  if (!desktop) return std::unexpected(desktop.error());
  // A window that has gone must not end the tray that still writes to it.
  platform::IgnoreBrokenPipes();
  // The page of every window, served as in browser mode. Its token is this run's own: the
  // window gets a one-time code on a pipe, never the token. It serves until the process ends
  // (a request of a window that just closed is not waited for), so it is never destroyed.
  auto* bridge = new shell::HttpBridge(shell.context, shell.registry,
                                       shell::HttpBridgeOptions{.token = shell::NewToken()});
  auto port = bridge->Bind(0);
  if (!port) return std::unexpected(port.error());
  // Every service object holds the context before the page can make its first call.
  if (shell.options.on_startup) shell.options.on_startup(&shell.context);
  std::thread([bridge] { bridge->Run(); }).detach();
  shell::DesktopOptions options{.show_window = show_window, .session = session, .bridge = bridge};
  auto ran = (*desktop)(shell, options);
  bridge->Stop();
  if (ran) {
    // The window is closed (or the tray's "Quit" chosen): the process ends now. Work still
    // running on its own task (a sync run, a download) is cut off rather than waited for;
    // nothing is saved at exit.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return ran;
}

// Without the desktop's modules (not installed, or their libraries missing), the same app
// opens in the browser. A desktop that loads but cannot start says why and ends. Without a tray
// to start in, `--background` opens the window all the same.
int RunWindow(int, char**, bool show_window) {
  if (!kHaveWindow) return RunWindowInBrowser("this build has no desktop window");
  if (auto found = shell::LoadDesktop(); !found) return RunWindowInBrowser(found.error().message);
  if (!HaveGraphicalSession()) {
    fmt::print(stderr,
               "Error: cannot open the display: the window needs a graphical session (DISPLAY or "
               "WAYLAND_DISPLAY)\n");
    return 0;
  }
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);
  // The desktop starts the schedule once its tray and notices listen.
  shell::DesktopSession session(application.background());
  auto ran = RunDesktop(shell, show_window, &session);
  fmt::print(stderr, "Error: {}\n", core::EscapeControlCharacters(ran.error().message));
  std::fflush(nullptr);
  std::_Exit(0);
}

// The window's process: the window module, told what to show by the tray that started it.
int RunWindowProcess(int argc, char** argv) {
  auto say = [](const std::string& message) {
    fmt::print("{}{} cannot open the window: {}\n", shell::kWindowLog,
               static_cast<int>(core::LogLevel::kError), core::EscapeControlCharacters(message));
    std::fflush(stdout);
  };
  auto window = shell::LoadWindow();
  if (!window) {
    say(window.error().message);
    return 1;
  }
  shell::ShellOptions options;
  if (auto ran = (*window)(options, argc, argv); !ran) {
    say(ran.error().message);
    return 1;
  }
  return 0;
}

}  // namespace zandrel::app
