#include "app/commands.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/stop_signals.h"
#include "core/escape.h"
#include "platform/open_url.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "shell/http_bridge.h"
#include "shell/shell.h"

#ifdef ZANDREL_HAVE_WINDOW
#include "shell/window/window.h"
#include "sync/background.h"
#endif

namespace zandrel::app {

namespace {

constexpr const char* kServeTokenVariable = "ZANDREL_SERVE_TOKEN";

constexpr const char* kServeUsage =
    "Usage: zandrel serve [--listen 127.0.0.1:PORT] [--no-browser]\n"
    "\n"
    "Serves the app to your web browser on this computer only, and opens it. The printed\n"
    "address carries the page's token; Ctrl-C ends the server.\n"
    "\n"
    "  --listen 127.0.0.1:PORT  listen on this port (default: a free one)\n"
    "  --no-browser             print the address instead of opening a browser\n";

struct ServeArgs {
  int port = 0;
  bool open_browser = true;
  bool help = false;
};

Expected<ServeArgs> ParseServeArgs(const std::vector<std::string>& args) {
  ServeArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string address;
    if (arg == "--no-browser") {
      parsed.open_browser = false;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    if (arg == "--listen") {
      if (i + 1 >= args.size()) return Fail("--listen needs an address such as 127.0.0.1:8080");
      address = args[++i];
    } else if (arg.rfind("--listen=", 0) == 0) {
      address = arg.substr(9);
    } else {
      return Fail("unknown option \"%s\" for serve", arg);
    }
    auto port = shell::ParseListenAddress(address);
    if (!port) return std::unexpected(port.error());
    parsed.port = *port;
  }
  return parsed;
}

}  // namespace

std::string ServeToken() {
  std::optional<std::string> inherited = platform::GetEnv(kServeTokenVariable);
  if (inherited && shell::IsUsableToken(*inherited)) return *inherited;
  std::string token = shell::NewToken();
  platform::SetEnv(kServeTokenVariable, token);
  return token;
}

#ifdef ZANDREL_HAVE_WINDOW
int RunWindow(int argc, char** argv, bool show_window) {
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);
  // The desktop starts the schedule once its tray and notices listen.
  shell::DesktopOptions options{.show_window = show_window,
                                .background = &application.background()};
  if (auto ran = shell::RunDesktopWindow(shell, options, argc, argv); !ran) {
    fmt::print(stderr, "Error: {}\n", core::EscapeControlCharacters(ran.error().message));
    return 0;
  }
  // The window is closed (or the tray's "Quit" chosen): the process ends now. Work still
  // running on its own task (a sync run, a download) is cut off rather than waited for;
  // nothing is saved at exit.
  std::fflush(nullptr);
  std::_Exit(0);
}
#elif defined(_WIN32)
int RunWindow(int, char**, bool show_window) { return RunAppWindow(show_window); }
#else
// The window lives in its own translation units, built only with GTK and WebKitGTK.
int RunWindow(int, char**, bool) {
  Application application;
  fmt::print(stderr, "Error: this build has no desktop window; use \"zandrel serve\"\n");
  return 0;
}
#endif

int RunServe(const std::vector<std::string>& args) {
  auto parsed = ParseServeArgs(args);
  if (!parsed) {
    fmt::print(stderr, "Error: {} (see zandrel serve --help)\n",
               core::EscapeControlCharacters(parsed.error().message));
    return 2;
  }
  if (parsed->help) {
    fmt::print("{}", kServeUsage);
    return 0;
  }

  // A page that goes away mid-answer must not end the process.
  platform::IgnoreBrokenPipes();
  // Ctrl-C and SIGTERM stop the server, from the moment the address is printed; the handler
  // only wakes a thread that does the work. (Libraries start threads before main, so blocking
  // the signals cannot route them to one thread.)
  StopSignals stop_signals;

  std::string token = ServeToken();
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);

  shell::HttpBridge bridge(shell.context, shell.registry, shell::HttpBridgeOptions{.token = token});
  auto port = bridge.Bind(parsed->port);
  if (!port) {
    fmt::print(stderr, "Error: {}\n", core::EscapeControlCharacters(port.error().message));
    return 1;
  }
  // The context is handed out before the first request can be served.
  if (shell.options.on_startup) shell.options.on_startup(&shell.context);

  std::string url = bridge.Url();
  fmt::print("Serving on {}\n", url);
  std::fflush(stdout);
  if (parsed->open_browser) {
    // The browser's command line can be read by every user of this computer: it gets a
    // one-time code instead of the token.
    if (auto opened = platform::OpenUrl(bridge.CodeUrl()); !opened) {
      shell.context.Log(core::LogLevel::kError,
                        fmt::format("cannot open the browser: {}", opened.error().message));
    }
  }

  stop_signals.RunUntilStopped([&] { bridge.Run(); }, [&] { bridge.Stop(); });
  // A run started by the page ends before the context it reports to goes away.
  application.sync().StopSync();
  application.sync().WaitForRun();
  return 0;
}

}  // namespace zandrel::app
