#include "app/commands.h"

#include <fmt/core.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/application.h"
#include "platform/open_url.h"
#include "shell/http_bridge.h"
#include "shell/shell.h"

#ifdef ZANDREL_HAVE_WINDOW
#include "shell/window/window.h"
#endif

namespace zandrel::app {

namespace {

// Browser mode keeps its token in the environment, so a process started anew by a restart
// (same address, same environment) accepts the cookie that the open page already holds.
constexpr const char* kServeTokenVariable = "ZANDREL_SERVE_TOKEN";

struct ServeArgs {
  int port = 0;
  bool open_browser = true;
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

std::string ServeToken() {
  const char* inherited = std::getenv(kServeTokenVariable);
  if (inherited != nullptr && shell::IsUsableToken(inherited)) return inherited;
  std::string token = shell::NewToken();
  ::setenv(kServeTokenVariable, token.c_str(), 1);
  return token;
}

}  // namespace

#ifdef ZANDREL_HAVE_WINDOW
int RunWindow(int argc, char** argv) {
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);
  if (auto ran = shell::RunDesktopWindow(shell, argc, argv); !ran) {
    fmt::print(stderr, "Error: {}\n", ran.error().message);
    return 0;
  }
  // The window is closed: the process ends now. Work still running on its own task (a sync
  // run, a download) is cut off rather than waited for; nothing is saved at exit.
  std::fflush(nullptr);
  std::_Exit(0);
}
#else
// The window lives in its own translation units, built only with GTK and WebKitGTK.
int RunWindow(int, char**) {
  Application application;
  fmt::print(stderr, "Error: this build has no desktop window; use \"zandrel serve\"\n");
  return 0;
}
#endif

int RunServe(const std::vector<std::string>& args) {
  auto parsed = ParseServeArgs(args);
  if (!parsed) {
    fmt::print(stderr, "Error: {}\n", parsed.error().message);
    return 2;
  }

  // Ctrl-C and SIGTERM are taken by one waiting thread; every other thread inherits the block.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A page that goes away mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  std::string token = ServeToken();
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);

  shell::HttpBridge bridge(shell.context, shell.registry, shell::HttpBridgeOptions{.token = token});
  auto port = bridge.Bind(parsed->port);
  if (!port) {
    fmt::print(stderr, "Error: {}\n", port.error().message);
    return 1;
  }
  // The context is handed out before the first request can be served.
  if (shell.options.on_startup) shell.options.on_startup(&shell.context);

  std::string url = bridge.Url();
  fmt::print("Serving on {}\n", url);
  std::fflush(stdout);
  if (parsed->open_browser) {
    if (auto opened = platform::OpenUrl(url); !opened) {
      shell.context.Log(core::LogLevel::kError,
                        fmt::format("cannot open the browser: {}", opened.error().message));
    }
  }

  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    bridge.Stop();
  });
  bridge.Run();
  // Ends the waiter when the server stopped on its own; harmless when a signal stopped it.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  // A second Ctrl-C during the remaining clean-up ends the process the usual way.
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  return 0;
}

int RunSync(const std::vector<std::string>&) {
  fmt::print(stderr, "zandrel: the sync command is not available yet\n");
  return 2;
}

int RunDemo(const std::vector<std::string>&) {
  fmt::print(stderr, "zandrel: the demo is not available yet\n");
  return 2;
}

}  // namespace zandrel::app
