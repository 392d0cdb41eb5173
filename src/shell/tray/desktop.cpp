// The desktop program on Linux (see shell/desktop_modules.h): the tray icon, the notices and
// the window's process, on a GLib main loop. It is the desktop session's tray and window; the
// session's rules are the executable's.
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "build_version.h"
#include "platform/process.h"
#include "shell/bridge_protocol.h"
#include "shell/desktop_modules.h"
#include "shell/desktop_session.h"
#include "shell/http_bridge.h"
#include "shell/tray/notifications.h"
#include "shell/tray/tray.h"

namespace zandrel::shell {

namespace {

// Work handed from any thread to the main loop's thread, run in the order posted. Closed when
// the desktop goes away: later posts are dropped.
class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  void Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::Drain,
                    new std::shared_ptr<MainThreadQueue>(shared_from_this()), [](gpointer data) {
                      delete static_cast<std::shared_ptr<MainThreadQueue>*>(data);
                    });
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  static gboolean Drain(gpointer data) {
    auto& self = *static_cast<std::shared_ptr<MainThreadQueue>*>(data);
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(self->mutex_);
      work.swap(self->queue_);
      self->scheduled_ = false;
    }
    for (auto& fn : work) {
      if (self->IsClosed()) break;
      fn();
    }
    return G_SOURCE_REMOVE;
  }

  bool IsClosed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// The window's process while it runs: what the tray says to it goes to its standard input,
// what it says comes from its standard output. Main thread only.
class WindowProcess {
 public:
  using Heard = std::function<void(core::LogLevel, std::string_view)>;

  // Starts the executable as the window's process, on the page at `url`.
  static Expected<std::unique_ptr<WindowProcess>> Start(const std::string& url,
                                                        std::function<void()> ended, Heard heard) {
    auto executable = platform::ExecutablePath();
    if (!executable) return std::unexpected(executable.error());
    // Replaced while running (a new package): the program there now is the one whose window
    // module is installed beside it.
    constexpr std::string_view kReplaced = " (deleted)";
    if (executable->ends_with(kReplaced)) executable->resize(executable->size() - kReplaced.size());
    std::string command = kWindowProcessCommand;
    char* argv[] = {executable->data(), command.data(), nullptr};
    GPid pid = 0;
    int input = -1;
    int output = -1;
    GError* error = nullptr;
    // The standard error is the program's; every other descriptor stays here.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid, &input, &output, nullptr, &error)) {
      std::string why = error != nullptr ? error->message : "cannot start it";
      if (error != nullptr) g_error_free(error);
      return Fail("%s", why);
    }
    auto process = std::unique_ptr<WindowProcess>(
        new WindowProcess(pid, input, output, std::move(ended), std::move(heard)));
    process->Say(std::string(kWindowOpen) + url);
    return process;
  }

  ~WindowProcess() {
    if (child_watch_ != 0) g_source_remove(child_watch_);
    StopListening();
    // Its input ends: the window closes, and the process with it.
    if (input_ >= 0) ::close(input_);
    if (pid_ != 0) g_spawn_close_pid(pid_);
  }

  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // One line to the window. A window that has ended hears nothing (no signal: broken pipes
  // are ignored by the program).
  void Say(const std::string& line) {
    if (input_ < 0) return;
    std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(input_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  WindowProcess(GPid pid, int input, int output, std::function<void()> ended, Heard heard)
      : pid_(pid), input_(input), ended_(std::move(ended)), heard_(std::move(heard)) {
    ::fcntl(input_, F_SETFD, FD_CLOEXEC);
    ::fcntl(output, F_SETFD, FD_CLOEXEC);
    output_ = g_io_channel_unix_new(output);
    g_io_channel_set_close_on_unref(output_, TRUE);
    g_io_channel_set_encoding(output_, nullptr, nullptr);
    // Its helper processes may hold the pipe open after it ended: never wait for them.
    g_io_channel_set_flags(output_, G_IO_FLAG_NONBLOCK, nullptr);
    output_watch_ = g_io_add_watch(output_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   &WindowProcess::OnOutput, this);
    child_watch_ = g_child_watch_add(pid_, &WindowProcess::OnExit, this);
  }

  // Reads the lines there are; false at the end of the output.
  bool ReadLines() {
    for (;;) {
      gchar* text = nullptr;
      gsize length = 0;
      GIOStatus status = g_io_channel_read_line(output_, &text, &length, nullptr, nullptr);
      if (status != G_IO_STATUS_NORMAL) {
        g_free(text);
        return status == G_IO_STATUS_AGAIN;
      }
      std::string_view line(text, length);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      Hear(line);
      g_free(text);
    }
  }

  // "log LEVEL TEXT"; anything else (a library's chatter) is not ours.
  void Hear(std::string_view line) {
    std::string_view prefix = kWindowLog;
    if (line.substr(0, prefix.size()) != prefix) return;
    line.remove_prefix(prefix.size());
    int level = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), level);
    if (ec != std::errc() || end == line.data() + line.size() || *end != ' ') return;
    if (level < static_cast<int>(core::LogLevel::kPrint) ||
        level > static_cast<int>(core::LogLevel::kError)) {
      return;
    }
    std::string_view text(end + 1, line.data() + line.size() - (end + 1));
    if (heard_) heard_(static_cast<core::LogLevel>(level), OneLogLine(text));
  }

  void StopListening() {
    if (output_watch_ != 0) g_source_remove(output_watch_);
    output_watch_ = 0;
    if (output_ != nullptr) g_io_channel_unref(output_);
    output_ = nullptr;
  }

  static gboolean OnOutput(GIOChannel*, GIOCondition, gpointer data) {
    auto* self = static_cast<WindowProcess*>(data);
    if (self->ReadLines()) return G_SOURCE_CONTINUE;
    self->output_watch_ = 0;
    return G_SOURCE_REMOVE;
  }

  static void OnExit(GPid, gint, gpointer data) {
    auto* self = static_cast<WindowProcess*>(data);
    self->child_watch_ = 0;
    // What it said last, then it is gone.
    if (self->output_ != nullptr) self->ReadLines();
    self->StopListening();
    if (self->ended_) self->ended_();
  }

  GPid pid_;
  int input_;
  GIOChannel* output_ = nullptr;
  guint output_watch_ = 0;
  guint child_watch_ = 0;
  std::function<void()> ended_;
  Heard heard_;
};

class Desktop final : public TrayHost, public WindowHost {
 public:
  Desktop(Shell& shell, const DesktopOptions& options)
      : shell_(shell),
        options_(options),
        main_(std::make_shared<MainThreadQueue>()),
        loop_(g_main_loop_new(nullptr, FALSE)) {}

  ~Desktop() override {
    if (options_.session != nullptr) options_.session->Detach();
    main_->Close();
    if (reap_source_ != 0) g_source_remove(reap_source_);
    window_.reset();
    closing_.reset();
    notifier_.reset();
    tray_.reset();
    if (bus_ != nullptr) {
      // The answer to the call that ended the program ("Quit") goes out before the connection.
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
  }

  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  Expected<void> Start() {
    // The page is ready: a window that takes its screenshot then may do so.
    shell_.context.On("app:ready", [this, main = main_](const Json&) {
      main->Post([this] {
        if (window_ != nullptr) window_->Say(kWindowPageReady);
      });
    });

    if (options_.session != nullptr) {
      StartTray();
      // Only now: the tray and the notices listen before the first run can end.
      options_.session->StartSchedule();
    }

    bool host = tray_ != nullptr && TrayHostPresent(bus_);
    if (options_.show_window || !host) {
      if (!options_.show_window) {
        Log(core::LogLevel::kInfo, "no tray icon can be shown on this desktop; opening the window");
      }
      if (auto opened = OpenOrPresent(""); !opened) return opened;
    }
    return {};
  }

  void Run() { g_main_loop_run(loop_); }

  // The session's tray, told from the schedule's threads: the tray and the notices live on
  // this one.
  void ShowTray(const TrayView& view) override {
    main_->Post([this, view] {
      if (tray_ != nullptr) tray_->Show(view);
      bool ran = shown_look_ == platform::TrayLook::kRunning;
      shown_look_ = view.look;
      // A run has ended: what it held is free, and the program idles in the tray until the
      // next one.
      if (ran && view.look != platform::TrayLook::kRunning) malloc_trim(0);
    });
  }
  void Notify(const sync::BackgroundNotice& notice) override {
    main_->Post([this, notice] {
      if (notifier_ != nullptr) notifier_->Show(notice);
    });
  }
  // Whether the item is registered with a tray host that is still there. Main thread only.
  bool TrayShown() override {
    return tray_ != nullptr && tray_->Registered() && TrayHostPresent(bus_);
  }

  // The session's window. Main thread only.
  void OpenWindow(const std::string& route) override { (void)OpenOrPresent(route); }
  void Quit() override { g_main_loop_quit(loop_); }

 private:
  void Log(core::LogLevel level, std::string_view message) { shell_.context.Log(level, message); }

  void StartTray() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      Log(core::LogLevel::kWarning,
          fmt::format("no session bus, so no tray icon and no notifications: {}",
                      error != nullptr ? error->message : "unknown"));
      if (error != nullptr) g_error_free(error);
      return;
    }
    std::string icon_dir = std::string(g_get_user_cache_dir()) + "/zandrel/tray";
    std::string icon = WriteTrayIcons(icon_dir);
    if (icon.empty()) {
      Log(core::LogLevel::kWarning, fmt::format("cannot write the tray's icons to {}", icon_dir));
    }
    DesktopSession& session = *options_.session;
    tray_ = std::make_unique<Tray>(
        bus_,
        Tray::Actions{
            .open = [&session] { session.Open(); },
            .sync_now = [&session] { session.SyncNow(); },
            .set_paused =
                [this, &session](bool paused) {
                  session.SetPaused(paused);
                  if (tray_ != nullptr) tray_->Show(session.View());
                },
            .quit = [&session] { session.Quit(); },
            .host_changed = [this](bool registered) { OnTrayHostChanged(registered); },
        },
        icon_dir);
    notifier_ = std::make_unique<Notifier>(
        bus_, icon, [&session](const std::string& route) { session.Open(route); },
        [this](core::LogLevel level, std::string_view message) { Log(level, message); });
    // Shows the schedule's state now, on this thread, and hears of it from now on.
    tray_->Show(session.View());
    session.Attach(*this, *this);
  }

  // Opens the window on `route`, or brings the shown one forward: never a second one.
  Expected<void> OpenOrPresent(const std::string& route) {
    if (window_ != nullptr) {
      window_->Say(kWindowPresent);
      // The open page goes to the screen itself.
      if (!route.empty()) shell_.context.Emit("window:navigate", route);
      return {};
    }
    std::string url = options_.bridge->CodeUrl();
    // The code's page load is sent on to "/", and the view keeps the fragment.
    if (!route.empty() && route.front() == '/') url += "#" + route;
    auto window = WindowProcess::Start(
        url, [this] { OnWindowClosed(); },
        [this](core::LogLevel level, std::string_view message) { Log(level, message); });
    if (!window) {
      Log(core::LogLevel::kError,
          fmt::format("cannot open the window: {}", window.error().message));
      return std::unexpected(window.error());
    }
    window_ = std::move(*window);
    return {};
  }

  void OnWindowClosed() {
    // Inside the process's own exit callback: it is freed once that is over.
    closing_ = std::move(window_);
    if (reap_source_ == 0) reap_source_ = g_idle_add(&Desktop::Reap, this);
    if (StaysInTray()) {
      Log(core::LogLevel::kInfo, "the window is closed; background sync goes on in the tray");
      return;
    }
    g_main_loop_quit(loop_);
  }

  static gboolean Reap(gpointer data) {
    auto* self = static_cast<Desktop*>(data);
    self->reap_source_ = 0;
    self->closing_.reset();
    // What the page's requests and streams held is free now; the program idles in the tray.
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }

  // The session's rule; what is said about it is this desktop's.
  bool StaysInTray() {
    if (options_.session == nullptr) return false;
    WindowClosedOutcome outcome = options_.session->WhenWindowCloses();
    if (outcome == WindowClosedOutcome::kStayInTray) return true;
    // Without a tray (no session bus) there was never an icon to miss.
    if (outcome == WindowClosedOutcome::kEndUnseen && tray_ != nullptr && !told_no_host_) {
      told_no_host_ = true;
      Log(core::LogLevel::kWarning,
          "background sync is on, but this desktop shows no tray icon (no StatusNotifierWatcher "
          "with a host on the session bus): closing the window ends zandrel");
    }
    return false;
  }

  // The tray host went away while no window is shown: the window comes back, or the program
  // would run on unseen.
  void OnTrayHostChanged(bool registered) {
    if (registered || window_ != nullptr) return;
    Log(core::LogLevel::kWarning, "the tray icon is gone; opening the window");
    if (!OpenOrPresent("")) g_main_loop_quit(loop_);
  }

  Shell& shell_;
  DesktopOptions options_;
  std::shared_ptr<MainThreadQueue> main_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<WindowProcess> window_;
  std::unique_ptr<WindowProcess> closing_;
  guint reap_source_ = 0;
  bool told_no_host_ = false;
  platform::TrayLook shown_look_ = platform::TrayLook::kIdle;  // main thread only
};

Expected<void> RunDesktop(Shell& shell, const DesktopOptions& options) {
  Desktop desktop(shell, options);
  if (auto started = desktop.Start(); !started) return started;
  desktop.Run();
  return {};
}

}  // namespace
}  // namespace zandrel::shell

extern "C" ZANDREL_MODULE_EXPORT const char* zandrel_module_build() {
  return zandrel::build::kAppCommit;
}

extern "C" ZANDREL_MODULE_EXPORT bool zandrel_desktop_run(
    zandrel::shell::Shell* shell, const zandrel::shell::DesktopOptions* options,
    std::string* error) {
  auto ran = zandrel::shell::RunDesktop(*shell, *options);
  if (!ran) *error = ran.error().message;
  return ran.has_value();
}
