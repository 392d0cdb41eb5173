#include "app/commands.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/application.h"
#include "app/stop_signals.h"
#include "core/escape.h"
#include "platform/open_url.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "shell/http_bridge.h"
#include "shell/page_watch.h"
#include "shell/shell.h"
#include "sync/background.h"

namespace zandrel::app {

bool IsHelpOption(std::string_view arg) {
  return arg == "--help" || arg == "-h" || (platform::kWindows && arg == "/?");
}

std::optional<int> ReadCommandFlags(const std::vector<std::string>& args, std::string_view command,
                                    std::initializer_list<CommandFlag> flags,
                                    std::string_view usage) {
  bool help = false;
  for (const auto& arg : args) {
    auto flag = std::find_if(flags.begin(), flags.end(), [&](const CommandFlag& f) {
      return arg == f.name || (!f.alias.empty() && arg == f.alias);
    });
    if (flag != flags.end()) {
      *flag->set = true;
    } else if (IsHelpOption(arg)) {
      help = true;
    } else {
      fmt::print(stderr, "zandrel: unknown option \"{}\" for {}\n\n{}",
                 core::EscapeControlCharacters(arg), command, usage);
      return 2;
    }
  }
  if (!help) return std::nullopt;
  fmt::print("{}", usage);
  return 0;
}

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
    if (IsHelpOption(arg)) {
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

// How long no page may be open before the desktop start in the browser takes its tab as
// closed; a reload comes back well within it.
constexpr auto kPageGrace = std::chrono::seconds(5);

// Browser mode, for `zandrel serve` and for the desktop start without its window.
struct BrowserRun {
  int port = 0;
  bool open_browser = true;
  // The desktop start: the background schedule runs, and the program ends once the page's
  // last tab has been closed for kPageGrace (no tray to stay in: nothing runs unseen).
  bool desktop = false;
};

int ServeApp(const BrowserRun& run, const std::string& why_no_window = "") {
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

  // Declared first, so that it outlives the bridge, which reports its pages to it.
  std::optional<shell::PageWatch> watch;
  shell::HttpBridgeOptions options{.token = token};
  if (run.desktop) {
    options.streams_changed = [&watch](size_t open) {
      if (watch) watch->StreamsChanged(open);
    };
  }
  shell::HttpBridge bridge(shell.context, shell.registry, std::move(options));
  auto port = bridge.Bind(run.port);
  if (!port) {
    fmt::print(stderr, "Error: {}\n", core::EscapeControlCharacters(port.error().message));
    return 1;
  }
  if (run.desktop) watch.emplace(kPageGrace, [&bridge] { bridge.Stop(); });
  // The context is handed out before the first request can be served.
  if (shell.options.on_startup) shell.options.on_startup(&shell.context);

  std::string url = bridge.Url();
  if (run.desktop) {
    // Said once: in the terminal, and in the log when it is a file of its own (at the level
    // that is logged by default: the user looks there for why there is no window).
    std::string why = core::EscapeControlCharacters(why_no_window);
    fmt::print(
        "The desktop window cannot start ({}).\nzandrel opens in your web browser instead and "
        "ends when its last tab has been closed; it is served on {}\n",
        why, url);
    if (!logger.file().empty()) {
      shell.context.Log(core::LogLevel::kError,
                        fmt::format("the desktop window cannot start ({}); the app opens in the "
                                    "web browser instead",
                                    why));
    }
  } else {
    fmt::print("Serving on {}\n", url);
  }
  std::fflush(stdout);
  if (run.open_browser) {
    // The browser's command line can be read by every user of this computer: it gets a
    // one-time code instead of the token.
    if (auto opened = platform::OpenUrl(bridge.CodeUrl()); !opened) {
      shell.context.Log(core::LogLevel::kError,
                        fmt::format("cannot open the browser: {}", opened.error().message));
      if (run.desktop) {
        // No window and no page: nothing would show that the program runs.
        fmt::print(stderr, "Error: cannot open the browser: {}\n",
                   core::EscapeControlCharacters(opened.error().message));
        return 0;
      }
    }
  }
  sync::BackgroundSync& background = application.background();
  if (run.desktop) background.Start();

  stop_signals.RunUntilStopped([&] { bridge.Run(); }, [&] { bridge.Stop(); });
  if (watch) watch->Stop();
  if (run.desktop) background.Stop();
  // A run started by the page ends before the context it reports to goes away.
  application.sync().StopSync();
  application.sync().WaitForRun();
  return 0;
}

}  // namespace

int RunWindowInBrowser(const std::string& why) {
  if (!HaveGraphicalSession()) {
    Application application;
    fmt::print(stderr, "Error: {}; use \"zandrel serve\"\n", core::EscapeControlCharacters(why));
    return 0;
  }
  return ServeApp(BrowserRun{.desktop = true}, why);
}

bool HaveGraphicalSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    std::optional<std::string> value = platform::GetEnv(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

std::string ServeToken() {
  std::optional<std::string> inherited = platform::GetEnv(kServeTokenVariable);
  if (inherited && shell::IsUsableToken(*inherited)) return *inherited;
  std::string token = shell::NewToken();
  platform::SetEnv(kServeTokenVariable, token);
  return token;
}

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

  return ServeApp(BrowserRun{.port = parsed->port, .open_browser = parsed->open_browser});
}

}  // namespace zandrel::app
