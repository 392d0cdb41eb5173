// The desktop program on Windows: the browser-mode backend with Microsoft Edge in app mode as
// its window, one per user, and the icon in the notification area. What the tray's items do and
// when closing the window leaves the program in the tray is the desktop session's
// (src/shell/desktop_session.h); this file holds what only Windows does. (The Linux window is
// WebKitGTK, in src/shell/window.)
#include <fmt/core.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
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
#include "platform/tray.h"
#include "shell/desktop_session.h"
#include "shell/http_bridge.h"
#include "shell/page_watch.h"
#include "shell/shell.h"
#include "sync/background.h"

namespace zandrel::app {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kInstanceName = "zandrel-window";
// Where the running window leaves its port and hand-off secret for a second start.
constexpr std::string_view kInstanceRecord = "zandrel/window.json";
// How long no page may be open before the backend takes its window as closed; a reload
// comes back well within it.
constexpr auto kPageGrace = 5s;
// How long a started window counts as on its way (a second "Open zandrel" opens no other)
// until its page has loaded.
constexpr auto kWindowOnItsWay = 15s;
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

// The window's page watches: one per window that was closed while the program stayed in the
// tray, then a fresh one for the next window. Each watch tells only once that its pages are gone.
class WindowWatch {
 public:
  explicit WindowWatch(std::function<bool()> on_gone) : on_gone_(std::move(on_gone)) { Arm(); }
  ~WindowWatch() { Stop(); }

  void StreamsChanged(size_t open) {
    std::lock_guard lock(mutex_);
    watches_.back().StreamsChanged(open);
  }
  // No more calls of on_gone once this returns.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // A watch calling on_gone right now waits for the lock above: not held here.
    for (auto& watch : watches_) watch.Stop();
  }

 private:
  // on_gone true: the program goes on; the next window gets a watch of its own.
  void Arm() {
    watches_.emplace_back(kPageGrace, [this] {
      if (!on_gone_()) return;
      std::lock_guard lock(mutex_);
      if (!stopping_) Arm();
    });
  }

  std::function<bool()> on_gone_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::list<shell::PageWatch> watches_;
};

// The session's tray: the icon in the notification area, its menu handed to the session.
class NotificationAreaTray final : public shell::TrayHost {
 public:
  explicit NotificationAreaTray(shell::DesktopSession& session)
      : tray_(platform::TrayActions{
            .open = [&session] { session.Open(); },
            .open_route = [&session](const std::string& route) { session.Open(route); },
            .sync_now = [&session] { session.SyncNow(); },
            .paused = [&session] { return session.Paused(); },
            .set_paused = [&session](bool paused) { session.SetPaused(paused); },
            .quit = [&session] { session.Quit(); },
        }) {}

  void ShowTray(const shell::TrayView& view) override { tray_.Show(view.look); }
  void Notify(const sync::BackgroundNotice& notice) override {
    tray_.Notify(notice.title, notice.body, notice.failure, notice.route);
  }
  bool TrayShown() override { return tray_.Shown(); }
  void Record(const std::string& line) { tray_.Record(line); }

 private:
  platform::Tray tray_;
};

// The session's window: Edge in app mode, in a profile of its own, on the one-time code address
// of the bridge that serves the backend.
class EdgeWindow final : public shell::WindowHost {
 public:
  explicit EdgeWindow(shell::Shell& shell)
      : shell_(shell),
        profile_(
            platform::NativePath(platform::Utf8Path(platform::DataHome() / "zandrel" / "window"))) {
  }

  // The bridge, once made (it reports its pages to this window, which outlives it); before any
  // other call.
  void Serve(shell::HttpBridge& bridge) { bridge_ = &bridge; }

  // Starts a new window on `route` (empty: the start page).
  Expected<void> Start(const std::string& route) {
    std::string url = bridge_->CodeUrl();
    // The code's page load is sent on to "/", and the browser keeps the fragment.
    if (!route.empty()) url += "#" + route;
    {
      std::lock_guard guard(mutex_);
      started_ = std::chrono::steady_clock::now();
    }
    auto edge = platform::FindEdge();
    if (edge) {
      return launcher_.Start(*edge, platform::AppWindowArgs(url, profile_, shell_.options.width,
                                                            shell_.options.height));
    }
    // At the level that is logged by default: the user looks here for why there is no window.
    shell_.context.Log(
        core::LogLevel::kError,
        fmt::format("{}; the app opens in the default browser instead", edge.error().message));
    return platform::OpenUrl(url);
  }

  // The bridge's count of open pages.
  void StreamsChanged(size_t open) {
    std::lock_guard guard(mutex_);
    open_streams_ = open;
    if (open > 0) started_.reset();
  }

  // The tray's "Open zandrel" and a click on a notification: the window that is shown comes to
  // the front, on `route` when one is given; a new one opens only when there is none, nor one
  // on its way.
  void OpenWindow(const std::string& route) override {
    bool shown = false;
    bool on_its_way = false;
    {
      std::lock_guard guard(mutex_);
      shown = open_streams_ > 0;
      on_its_way =
          !shown && started_ && std::chrono::steady_clock::now() - *started_ < kWindowOnItsWay;
      if (shown && !launcher_.BringForward()) {
        shell_.context.Log(core::LogLevel::kInfo,
                           "the window is open but could not be brought to the front");
      }
    }
    if (shown) {
      // The open page goes to the screen itself: its address cannot be changed from here.
      if (!route.empty()) shell_.context.Emit("window:navigate", route);
      return;
    }
    if (on_its_way) return;
    if (auto opened = Start(route); !opened) {
      shell_.context.Log(core::LogLevel::kError,
                         fmt::format("cannot open the window: {}", opened.error().message));
    }
  }

  // Ends the backend, and so the program.
  void Quit() override { bridge_->Stop(); }

 private:
  shell::Shell& shell_;
  shell::HttpBridge* bridge_ = nullptr;
  platform::AppWindowLauncher launcher_;
  std::string profile_;
  // Whether a page is open, and since when a window is on its way (started, no page yet).
  std::mutex mutex_;
  size_t open_streams_ = 0;
  std::optional<std::chrono::steady_clock::time_point> started_;
};

// One window per user: a second start (a second click in the Start menu) asks the running
// backend for a new window and ends. Two backends on one settings file would fight over it.
// Takes `lock` and answers nothing when this start is to run the program; otherwise the exit
// status this start ends with.
std::optional<int> TakeOverOrHandOff(platform::InstanceLock& lock, const std::string& record_file,
                                     bool show_window) {
  if (lock.Take(0)) return std::nullopt;
  if (!show_window) {
    // Started with the session while already running (started by hand a moment before):
    // nothing to add, and no window to open.
    fmt::print("zandrel is already running.\n");
    return 0;
  }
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
  return std::nullopt;
}

}  // namespace

int RunWindow(int, char**, bool show_window) {
  platform::IgnoreBrokenPipes();
  auto record_path = platform::DataFile(kInstanceRecord);
  std::string record_file = record_path ? platform::Utf8Path(*record_path) : std::string();

  platform::InstanceLock lock(kInstanceName);
  if (auto ended = TakeOverOrHandOff(lock, record_file, show_window)) return *ended;

  StopSignals stop_signals;
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);
  sync::BackgroundSync& background = application.background();
  shell::DesktopSession session(background);

  // Declared first, so that they outlive the bridge, which reports its pages to them.
  EdgeWindow window(shell);
  std::optional<WindowWatch> watch;
  std::optional<shell::HttpBridge> bridge;
  std::optional<NotificationAreaTray> tray;

  // The window is gone: with background sync on and the icon in the notification area the
  // program stays there; otherwise it ends.
  watch.emplace([&] {
    if (session.WhenWindowCloses() == shell::WindowClosedOutcome::kStayInTray) {
      shell.context.Log(core::LogLevel::kInfo, "the window was closed; zandrel stays in the tray");
      tray->Record("window closed: staying in the tray");
      return true;
    }
    bridge->Stop();
    return false;
  });
  std::string handoff_secret = shell::NewToken();
  bridge.emplace(shell.context, shell.registry,
                 shell::HttpBridgeOptions{
                     .token = shell::NewToken(),
                     .page_title = shell.options.title,
                     .streams_changed =
                         [&](size_t open) {
                           window.StreamsChanged(open);
                           watch->StreamsChanged(open);
                         },
                     .handoff_secret = handoff_secret,
                     .on_handoff = [&] { return window.Start(""); },
                 });
  window.Serve(*bridge);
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

  // The icon in the notification area, for as long as the program runs, and the schedule.
  tray.emplace(session);
  if (!tray->TrayShown()) {
    shell.context.Log(core::LogLevel::kWarning,
                      "no notification area: closing the window ends zandrel");
  }
  session.Attach(*tray, window);
  session.StartSchedule();

  auto end = [&] {
    if (!record_file.empty()) (void)platform::RemoveFile(record_file);
    background.Stop();
    session.Detach();
    tray.reset();
  };
  if (show_window) {
    if (auto opened = window.Start(""); !opened) {
      fmt::print(stderr, "Error: cannot open the window: {}\n",
                 core::EscapeControlCharacters(opened.error().message));
      watch->Stop();
      end();
      return 0;
    }
    if (session.WhenWindowCloses() == shell::WindowClosedOutcome::kStayInTray) {
      fmt::print(
          "zandrel is running in its window; closing the window leaves it in the notification "
          "area, where \"Quit\" in its icon's menu ends it.\n");
    } else {
      fmt::print("zandrel is running in its window; closing the window or this console ends it.\n");
    }
  } else {
    fmt::print(
        "zandrel is running in the notification area; \"Quit\" in its icon's menu ends it.\n");
  }
  std::fflush(stdout);

  stop_signals.RunUntilStopped([&] { bridge->Run(); }, [&] { bridge->Stop(); });
  watch->Stop();
  end();
  // A run started by the page ends before the context it reports to goes away.
  application.sync().StopSync();
  application.sync().WaitForRun();
  return 0;
}

}  // namespace zandrel::app
