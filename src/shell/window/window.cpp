#include "shell/window/window.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_version.h"
#include "core/json_util.h"
#include "platform/open_url.h"
#include "shell/assets.h"
#include "shell/bridge_protocol.h"
#include "shell/desktop_session.h"
#include "shell/window/bridge_script.h"
#include "shell/window/notifications.h"
#include "shell/window/tray.h"
#include "shell/window/window_module.h"

namespace zandrel::shell {

namespace {

using json_util::Dump;

constexpr const char* kScheme = "zandrel";
constexpr const char* kAppHost = "app";
constexpr std::string_view kAppRoot = "zandrel://app/";
constexpr const char* kMessageChannel = "zandrel";
constexpr guint kScreenshotSettleMs = 500;
constexpr guint kScreenshotGiveUpSeconds = 90;

bool IsAppUri(std::string_view uri) { return uri.substr(0, kAppRoot.size()) == kAppRoot; }

// Work handed from any thread to the GTK main thread, run in the order posted. Closed when
// the window goes away: later posts are dropped.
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

// One window with its web view. Made when the window opens and destroyed when it closes, so
// that the page's process and memory go with it; `closed` is called once the user (or the
// screenshot) closed it.
class DesktopWindow {
 public:
  DesktopWindow(Shell& shell, std::function<void()> closed)
      : shell_(shell), main_(std::make_shared<MainThreadQueue>()), closed_(std::move(closed)) {}

  ~DesktopWindow() {
    main_->Close();
    shell_.context.RemoveSink(sink_id_);
    if (screenshot_timeout_ != 0) g_source_remove(screenshot_timeout_);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
    if (content_ != nullptr) {
      g_signal_handlers_disconnect_by_data(content_, this);
      g_object_unref(content_);
    }
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  // Opens the window on the page's `route` ("/liveries"; empty: the start page).
  Expected<void> Create(const std::string& route) {
    const ShellOptions& options = shell_.options;
    web_context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &DesktopWindow::OnSchemeRequest,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_, "script-message-received::zandrel",
                     G_CALLBACK(&DesktopWindow::OnScriptMessage), this);
    if (!webkit_user_content_manager_register_script_message_handler(content_, kMessageChannel)) {
      return Fail("cannot register the page's message channel");
    }
    static const char* const kAllow[] = {"zandrel://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);

    GtkWidget* view_widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                "user-content-manager", content_, nullptr));
    if (view_widget == nullptr) return Fail("cannot create the web view");
    view_ = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings,
                                                std::getenv("ZANDREL_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    const Colour& bg = options.background;
    GdkRGBA rgba{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopWindow::OnDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&DesktopWindow::OnCreate), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopWindow::OnLoadChanged), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&DesktopWindow::OnWebProcessTerminated), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The window itself is painted opaque in the same colour, so nothing light flashes
    // through the view before the page has drawn.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule =
        fmt::format("window {{ background-color: rgb({}, {}, {}); }}", bg.red, bg.green, bg.blue);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window_), view_widget);
    g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopWindow::OnDestroy), this);

    // Events of the backend reach the page on the main thread.
    sink_id_ =
        shell_.context.AddSink([this, main = main_](std::string_view name, const Json& args) {
          std::string script =
              fmt::format("window.__zandrelBridge && window.__zandrelBridge.dispatch({}, {});",
                          Dump(Json(std::string(name))), Dump(args));
          main->Post([this, script = std::move(script)] { RunScript(script); });
        });

    if (const char* path = std::getenv("ZANDREL_SCREENSHOT"); path != nullptr && *path != '\0') {
      screenshot_path_ = path;
      screenshot_timeout_ = g_timeout_add_seconds(kScreenshotGiveUpSeconds,
                                                  &DesktopWindow::OnScreenshotTimeout, this);
    }

    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, PageUri(route).c_str());
    return {};
  }

  // Brings the shown window forward, on `route` when one is given.
  void Present(const std::string& route) {
    if (window_ == nullptr) return;
    if (!route.empty() && view_ != nullptr) {
      webkit_web_view_load_uri(view_, PageUri(route).c_str());
    }
    gtk_window_present(GTK_WINDOW(window_));
  }

  // The page said "app:ready": with ZANDREL_SCREENSHOT, the screenshot is due.
  void PageReady() { ScheduleScreenshot(); }

 private:
  static std::string PageUri(const std::string& route) {
    std::string uri(kAppRoot);
    if (!route.empty() && route.front() == '/') uri += "#" + route;
    return uri;
  }

  void Log(core::LogLevel level, std::string_view message) { shell_.context.Log(level, message); }

  // Runs a script in the page, if the page is still ours.
  void RunScript(const std::string& script) {
    if (view_ == nullptr) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !IsAppUri(uri)) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void OpenExternal(std::string_view uri) {
    if (auto opened = platform::OpenUrl(uri); !opened) {
      Log(core::LogLevel::kError, OneLogLine(opened.error().message));
    }
  }

  // A message of the page, read as every transport reads it. A malformed call is answered
  // with why; any other malformed message has nobody to answer and only reaches the log.
  void HandleMessage(Json message) {
    std::string kind = message.value("kind", "");
    if (kind == "call") {
      HandleCall(std::move(message));
    } else if (kind == "emit") {
      auto emit = ParseEmit(std::move(message));
      if (!emit) return BadMessage(emit.error());
      shell_.context.EmitToBackend(emit->name, emit->args);
    } else if (kind == "log") {
      auto line = ParseLog(message);
      if (!line) return BadMessage(line.error());
      Log(core::LogLevel::kPrint, *line);
    } else if (kind == "open-url") {
      auto url = ParseOpenUrl(message);
      if (!url) return BadMessage(url.error());
      OpenExternal(*url);
    }
  }

  void BadMessage(const Error& error) {
    Log(core::LogLevel::kError, fmt::format("bad message from the page: {}", error.message));
  }

  // A call also carries the id its answer goes back with, and the page that made it.
  void HandleCall(Json message) {
    auto id_field = message.find("id");
    if (id_field == message.end() || !id_field->is_number_integer()) return;
    int64_t id = id_field->get<int64_t>();
    std::string page = message.value("page", "");
    Expected<CallRequest> call = ParseCall(std::move(message));
    uint64_t generation = generation_;
    // Bound methods may block (CancelSync waits for the run), so never on this thread.
    // The task may outlive this window; it touches the window only through the main queue.
    shell_.context.tasks().Spawn([this, shell = &shell_, main = main_, generation,
                                  page = std::move(page), id, call = std::move(call)] {
      CallReply reply = AnswerCall(shell->registry, call);
      if (!reply.fault.empty()) shell->context.Log(core::LogLevel::kError, reply.fault);
      std::string value =
          reply.answered() ? reply.result.value_or("undefined") : Dump(Json(reply.error));
      std::string script =
          fmt::format("window.__zandrelBridge && window.__zandrelBridge.settle({}, {}, {}, {});",
                      Dump(Json(page)), id, reply.answered() ? "true" : "false", value);
      main->Post([this, generation, script = std::move(script)] {
        // A page loaded since the call was made never sees its answer.
        if (generation == generation_) RunScript(script);
      });
    });
  }

  void ScheduleScreenshot() {
    if (screenshot_path_.empty() || screenshot_pending_) return;
    screenshot_pending_ = true;
    // Give the page a moment to paint what it rendered after "app:ready".
    g_timeout_add(kScreenshotSettleMs, &DesktopWindow::OnScreenshotDue, this);
  }

  static gboolean OnScreenshotDue(gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    if (self->view_ != nullptr) {
      webkit_web_view_get_snapshot(self->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                   &DesktopWindow::OnSnapshot, self);
    }
    return G_SOURCE_REMOVE;
  }

  static void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface == nullptr) {
      self->Log(core::LogLevel::kError,
                fmt::format("cannot take a screenshot: {}", error ? error->message : "unknown"));
      if (error) g_error_free(error);
    } else {
      cairo_status_t status = cairo_surface_write_to_png(surface, self->screenshot_path_.c_str());
      if (status != CAIRO_STATUS_SUCCESS) {
        self->Log(core::LogLevel::kError,
                  fmt::format("cannot write the screenshot: {}", cairo_status_to_string(status)));
      }
      cairo_surface_destroy(surface);
    }
    if (self->window_ != nullptr) gtk_window_close(GTK_WINDOW(self->window_));
  }

  static gboolean OnScreenshotTimeout(gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    self->screenshot_timeout_ = 0;
    self->Log(core::LogLevel::kError, "the page did not send app:ready; no screenshot taken");
    if (self->window_ != nullptr) gtk_window_close(GTK_WINDOW(self->window_));
    return G_SOURCE_REMOVE;
  }

  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<Asset> asset;
    if (uri != nullptr && IsAppUri(uri)) {
      asset = FindAsset(webkit_uri_scheme_request_get_path(request));
    }
    if (!asset) {
      GError* error =
          g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The start page carries this run's addresses, so the stream owns a copy.
    std::string content = ServedContent(*asset);
    GInputStream* stream = g_memory_input_stream_new_from_data(
        g_memdup2(content.data(), content.size()), static_cast<gssize>(content.size()), g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(content.size()));
    std::string_view type = asset->content_type;
    std::string mime(type.substr(0, type.find(';')));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    // Only our own page may talk to the backend; the bridge script is injected nowhere else
    // and the view never navigates elsewhere, this is the last check.
    const char* uri = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
    if (uri == nullptr || !IsAppUri(uri)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto message = ParseMessage(text != nullptr ? text : "");
    g_free(text);
    if (!message) return;
    try {
      self->HandleMessage(std::move(*message));
    } catch (const std::exception& e) {
      self->Log(core::LogLevel::kError, fmt::format("bad message from the page: {}", e.what()));
    }
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Nothing is downloaded or handed to another program from inside the view.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = request != nullptr ? webkit_uri_request_get_uri(request) : "";
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && (IsAppUri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
      return FALSE;  // our own pages (frames of our own page included) load as usual
    }
    webkit_policy_decision_ignore(decision);
    // External links (clicked, or opened as a new window) go to the system browser; frames
    // and scripted redirects to other places are simply refused.
    bool clicked = webkit_navigation_action_get_navigation_type(action) ==
                       WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                   webkit_navigation_action_is_user_gesture(action);
    if ((new_window || clicked) && platform::CheckBrowserUrl(uri)) {
      self->OpenExternal(uri);
    } else {
      self->Log(core::LogLevel::kWarning, fmt::format("refused to navigate the window to {}",
                                                      OneLogLine(uri.substr(0, 200))));
    }
    return TRUE;
  }

  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // new windows are decided (and opened outside) in decide-policy
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) ++self->generation_;
  }

  static gboolean OnWebProcessTerminated(WebKitWebView* view,
                                         WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    self->Log(core::LogLevel::kError, fmt::format("the page's process ended (reason {}); reloading",
                                                  static_cast<int>(reason)));
    webkit_web_view_reload(view);
    return FALSE;
  }

  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->main_->Close();
    if (self->closed_) self->closed_();
  }

  Shell& shell_;
  std::shared_ptr<MainThreadQueue> main_;
  std::function<void()> closed_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  uint64_t generation_ = 0;  // main thread only
  int sink_id_ = 0;
  std::string screenshot_path_;
  bool screenshot_pending_ = false;
  guint screenshot_timeout_ = 0;
};

// The desktop program on the GTK main loop: the tray, the notifications and the window, which
// can be closed and opened again while the program stays in the tray. It is the desktop
// session's tray and window; the session's rules are the executable's.
class Desktop final : public TrayHost, public WindowHost {
 public:
  Desktop(Shell& shell, const DesktopOptions& options)
      : shell_(shell), options_(options), main_(std::make_shared<MainThreadQueue>()) {}

  ~Desktop() override {
    if (options_.session != nullptr) options_.session->Detach();
    main_->Close();
    if (reap_source_ != 0) g_source_remove(reap_source_);
    closing_.clear();
    window_.reset();
    notifier_.reset();
    tray_.reset();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  Expected<void> Start() {
    // Every service object holds the context before the page can make its first call.
    if (shell_.options.on_startup) shell_.options.on_startup(&shell_.context);

    if (std::getenv("ZANDREL_SCREENSHOT") != nullptr) {
      shell_.context.On("app:ready", [this, main = main_](const Json&) {
        main->Post([this] {
          if (window_ != nullptr) window_->PageReady();
        });
      });
    }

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

  // The session's tray, told from the schedule's threads: the tray and the notices live on
  // this one.
  void ShowTray(const TrayView& view) override {
    main_->Post([this, view] {
      if (tray_ != nullptr) tray_->Show(view);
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
  void Quit() override { gtk_main_quit(); }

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
      window_->Present(route);
      return {};
    }
    auto window = std::make_unique<DesktopWindow>(shell_, [this] { OnWindowClosed(); });
    if (auto created = window->Create(route); !created) {
      Log(core::LogLevel::kError,
          fmt::format("cannot open the window: {}", created.error().message));
      return created;
    }
    window_ = std::move(window);
    return {};
  }

  void OnWindowClosed() {
    // The window is inside its own "destroy" signal: it is freed once that is over.
    if (window_ != nullptr) closing_.push_back(std::move(window_));
    if (reap_source_ == 0) reap_source_ = g_idle_add(&Desktop::Reap, this);
    if (StaysInTray()) {
      Log(core::LogLevel::kInfo, "the window is closed; background sync goes on in the tray");
      return;
    }
    gtk_main_quit();
  }

  static gboolean Reap(gpointer data) {
    auto* self = static_cast<Desktop*>(data);
    self->reap_source_ = 0;
    self->closing_.clear();
    // What the window's view and page held is free now; the program may idle in the tray.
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
    if (!OpenOrPresent("")) gtk_main_quit();
  }

  Shell& shell_;
  DesktopOptions options_;
  std::shared_ptr<MainThreadQueue> main_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<DesktopWindow> window_;
  std::vector<std::unique_ptr<DesktopWindow>> closing_;
  guint reap_source_ = 0;
  bool told_no_host_ = false;
};

Expected<void> RunWindow(Shell& shell, const DesktopOptions& options, int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    return Fail(
        "cannot open the display: the window needs a graphical session (DISPLAY or "
        "WAYLAND_DISPLAY)");
  }
  Desktop desktop(shell, options);
  if (auto started = desktop.Start(); !started) return started;
  gtk_main();
  return {};
}
}  // namespace
}  // namespace zandrel::shell

extern "C" ZANDREL_WINDOW_EXPORT const char* zandrel_window_build() {
  return zandrel::build::kAppCommit;
}

extern "C" ZANDREL_WINDOW_EXPORT bool zandrel_window_run(
    zandrel::shell::Shell* shell, const zandrel::shell::DesktopOptions* options, int argc,
    char** argv, std::string* error) {
  auto ran = zandrel::shell::RunWindow(*shell, *options, argc, argv);
  if (!ran) *error = ran.error().message;
  return ran.has_value();
}
