// The window on Windows: the browser-mode backend with Microsoft Edge in app mode as its
// window. (The Linux window is WebKitGTK, in src/shell/window.)
#ifdef _WIN32

#include <fmt/core.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "app/application.h"
#include "app/commands.h"
#include "app/stop_signals.h"
#include "core/escape.h"
#include "core/json_util.h"
#include "core/secret.h"
#include "platform/app_window.h"
#include "platform/dirs.h"
#include "platform/file_io.h"
#include "platform/open_url.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "shell/http_bridge.h"
#include "shell/page_watch.h"
#include "shell/shell.h"

namespace zandrel::app {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kInstanceName = "zandrel-window";
// Where the running window leaves its port and hand-off secret for a second start.
constexpr std::string_view kInstanceRecord = "zandrel/window.json";
// How long no page may be open before the backend takes its window as closed; a reload
// comes back well within it.
constexpr auto kPageGrace = 5s;
// How long a second start waits for a window that is starting or ending.
constexpr int kHandOffAttempts = 40;
constexpr unsigned long kHandOffPauseMs = 500;

struct InstanceRecord {
  int port = 0;
  std::string secret;
};

// The secret is kept under the user's data protection, like the API key: other users cannot
// read it, and it opens nothing but a new window anyway.
Expected<void> WriteRecord(const std::string& path, const InstanceRecord& record) {
  auto stored = core::SecretBox(core::DefaultSecretKeyFile()).Protect(record.secret);
  if (!stored) return std::unexpected(stored.error());
  Json json{{"port", record.port}, {"secret", *stored}};
  return platform::WriteFileAtomic(path, json_util::Dump(json) + "\n");
}

std::optional<InstanceRecord> ReadRecord(const std::string& path) {
  auto text = platform::ReadWholeFile(path);
  if (!text) return std::nullopt;
  auto json = json_util::Parse(*text);
  if (!json || !json->is_object()) return std::nullopt;
  auto port = json->find("port");
  auto secret = json->find("secret");
  if (port == json->end() || !port->is_number_integer() || secret == json->end() ||
      !secret->is_string()) {
    return std::nullopt;
  }
  auto plain = core::SecretBox(core::DefaultSecretKeyFile()).Unprotect(secret->get<std::string>());
  if (!plain || plain->empty()) return std::nullopt;
  int number = port->get<int>();
  if (number <= 0 || number > 65535) return std::nullopt;
  return InstanceRecord{number, *plain};
}

// Asks the running window's backend for a new window. False when it did not answer yes (it
// may be starting or ending, or the record is stale).
bool HandOff(const InstanceRecord& record) {
  httplib::Client client(std::string(shell::kLoopbackHost), record.port);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(20, 0);
  auto res =
      client.Post("/window/open", {{"X-Zandrel-Handoff", record.secret}}, "", "application/json");
  return res && res->status == 200;
}

}  // namespace

int RunAppWindow(bool show_window) {
  (void)show_window;
  platform::IgnoreBrokenPipes();
  auto record_path = platform::DataFile(kInstanceRecord);
  std::string record_file = record_path ? platform::Utf8Path(*record_path) : std::string();

  // One window per user: a second start (a second click in the Start menu) asks the running
  // backend for a new window and ends. Two backends on one settings file would fight over it.
  platform::InstanceLock lock(kInstanceName);
  if (!lock.Take(0)) {
    // The new window may take its turn at the front.
    platform::AllowAnyForegroundWindow();
    for (int attempt = 0; attempt < kHandOffAttempts; ++attempt) {
      if (auto record = record_file.empty() ? std::nullopt : ReadRecord(record_file);
          record && HandOff(*record)) {
        fmt::print("zandrel is already running; its window was opened.\n");
        return 0;
      }
      // The other one may be ending (an update's restart, a closed window): then this one
      // takes over.
      if (lock.Take(kHandOffPauseMs)) break;
    }
    if (!lock.Take(0)) {
      fmt::print(stderr, "Error: zandrel is already running but does not answer\n");
      return 1;
    }
  }

  StopSignals stop_signals;
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);

  platform::AppWindowLauncher launcher;
  std::string profile =
      platform::NativePath(platform::Utf8Path(platform::DataHome() / "zandrel" / "window"));
  std::optional<shell::HttpBridge> bridge;
  auto open_window = [&]() -> Expected<void> {
    std::string url = bridge->CodeUrl();
    auto edge = platform::FindEdge();
    if (edge)
      return launcher.Start(
          *edge, platform::AppWindowArgs(url, profile, shell.options.width, shell.options.height));
    // At the level that is logged by default: the user looks here for why there is no window.
    shell.context.Log(
        core::LogLevel::kError,
        fmt::format("{}; the app opens in the default browser instead", edge.error().message));
    return platform::OpenUrl(url);
  };
  shell::PageWatch watch(kPageGrace, [&] { bridge->Stop(); });
  std::string handoff_secret = shell::NewToken();
  bridge.emplace(shell.context, shell.registry,
                 shell::HttpBridgeOptions{
                     .token = shell::NewToken(),
                     .page_title = shell.options.title,
                     .streams_changed = [&](size_t open) { watch.StreamsChanged(open); },
                     .handoff_secret = handoff_secret,
                     .on_handoff = open_window,
                 });
  auto port = bridge->Bind(0);
  if (!port) {
    fmt::print(stderr, "Error: {}\n", core::EscapeControlCharacters(port.error().message));
    return 0;
  }
  if (shell.options.on_startup) shell.options.on_startup(&shell.context);

  if (!record_file.empty()) {
    if (auto written = WriteRecord(record_file, {*port, handoff_secret}); !written) {
      shell.context.Log(
          core::LogLevel::kWarning,
          fmt::format("a second start cannot find this window: {}", written.error().message));
    }
  }
  if (auto opened = open_window(); !opened) {
    fmt::print(stderr, "Error: cannot open the window: {}\n",
               core::EscapeControlCharacters(opened.error().message));
    if (!record_file.empty()) (void)platform::RemoveFile(record_file);
    return 0;
  }
  fmt::print("zandrel is running in its window; closing the window or this console ends it.\n");
  std::fflush(stdout);

  stop_signals.RunUntilStopped([&] { bridge->Run(); }, [&] { bridge->Stop(); });
  watch.Stop();
  if (!record_file.empty()) (void)platform::RemoveFile(record_file);
  // A run started by the page ends before the context it reports to goes away.
  application.sync().StopSync();
  application.sync().WaitForRun();
  return 0;
}

}  // namespace zandrel::app

#endif  // _WIN32
