// The desktop window's process (see shell/desktop_modules.h): a GTK window with a WebKitGTK
// view of the page that the tray's loopback bridge serves. The tray hands it the page's
// address and what it has to say on the standard input; the process ends with its window.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "build_version.h"
#include "platform/open_url.h"
#include "shell/bridge_protocol.h"
#include "shell/desktop_modules.h"

namespace zandrel::shell {

namespace {

// Milliseconds between the tray's page-ready line and the snapshot.
constexpr guint kScreenshotSettleMs = 500;
// Counted from the creation of the window, so it also covers a page that loads but never reports
// ready.
constexpr guint kScreenshotGiveUpSeconds = 90;

// "http://127.0.0.1:PORT/" of "http://127.0.0.1:PORT/?code=...": the page's own addresses.
std::string OriginOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  size_t path = url.find('/', scheme + 3);
  if (path == std::string_view::npos) return "";
  // The closing slash is kept because IsPageUri compares by prefix: without it, an origin on port
  // 808 would also match an address on port 8080.
  return std::string(url.substr(0, path + 1));
}

// What this process says to the tray: lines on the standard output, which the tray logs.
void Log(core::LogLevel level, std::string_view message) {
  std::string line =
      fmt::format("{}{} {}\n", kWindowLog, static_cast<int>(level), OneLogLine(message));
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Standard output is usually block buffered when it is a pipe, so without the flush a line could
  // wait there until the process ends.
  std::fflush(stdout);
}

// The window with its view, for the life of this process.
class PageWindow {
 public:
  // Only a reference to the options is kept, so they must outlive this object.
  explicit PageWindow(const ShellOptions& options) : options_(options) {}

  ~PageWindow() {
    // OnInput zeroes the id when it ends the watch itself, so a source that is already gone is not
    // removed a second time.
    if (input_watch_ != 0) g_source_remove(input_watch_);
    if (input_ != nullptr) g_io_channel_unref(input_);
    if (screenshot_timeout_ != 0) g_source_remove(screenshot_timeout_);
    if (window_ != nullptr) {
      // Disconnecting first keeps OnDestroy from running here, where it would call gtk_main_quit
      // after the main loop has already returned.
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  // Listens to the tray; the window opens on its first "open".
  void Listen() {
    input_ = g_io_channel_unix_new(STDIN_FILENO);
    // A null encoding passes the bytes through as they are. With the default UTF-8, an invalid
    // byte would make the read fail, and OnInput takes a failed read for the end of the tray.
    g_io_channel_set_encoding(input_, nullptr, nullptr);
    // Hang-up and error are watched as well, so that a closed pipe wakes OnInput, which then ends
    // the main loop.
    input_watch_ = g_io_add_watch(input_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  &PageWindow::OnInput, this);
    // An empty value counts as unset. The path is in place before any line is handled, because the
    // watch only fires once the main loop runs.
    if (const char* path = std::getenv("ZANDREL_SCREENSHOT"); path != nullptr && *path != '\0') {
      screenshot_path_ = path;
    }
  }

 private:
  bool IsPageUri(std::string_view uri) const {
    // The emptiness test matters: an empty origin is a prefix of every address and would let them
    // all through.
    return !origin_.empty() && uri.substr(0, origin_.size()) == origin_;
  }

  // Builds the view and the window, and starts loading only when everything is connected. On
  // failure window_ stays null and the caller ends the main loop; on success the set window_ makes
  // Heard ignore further open lines.
  Expected<void> Create(const std::string& url) {
    origin_ = OriginOf(url);
    if (origin_.empty()) return Fail("not a page address");
    // Nothing of the page is kept on disk: each window starts with the session its address
    // gives it.
    web_context_ = webkit_web_context_new_ephemeral();
    // The context can only be given while the view is constructed, hence the property here instead
    // of a later call.
    GtkWidget* view_widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, nullptr));
    if (view_widget == nullptr) return Fail("cannot create the web view");
    view_ = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // The variable only has to exist: even an empty value turns the developer tools on.
    webkit_settings_set_enable_developer_extras(settings,
                                                std::getenv("ZANDREL_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    const Colour& bg = options_.background;
    // Scales channels counted up to 255 to the 0 to 1 that GDK expects, so 51 becomes 0.2. The
    // divisor is a double, as integer division would round nearly every channel to 0.
    GdkRGBA rgba{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);

    // Connected before the load at the end, so that the very first navigation already passes
    // through OnDecidePolicy.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageWindow::OnDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&PageWindow::OnCreate), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&PageWindow::OnWebProcessTerminated), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    GdkGeometry hints{};
    hints.min_width = options_.min_width;
    hints.min_height = options_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The window itself is painted opaque in the same colour, so nothing light flashes
    // through the view before the page has drawn.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule =
        fmt::format("window {{ background-color: rgb({}, {}, {}); }}", bg.red, bg.green, bg.blue);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so the local one is dropped.
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window_), view_widget);
    g_signal_connect(window_, "destroy", G_CALLBACK(&PageWindow::OnDestroy), this);

    if (!screenshot_path_.empty()) {
      screenshot_timeout_ =
          g_timeout_add_seconds(kScreenshotGiveUpSeconds, &PageWindow::OnScreenshotTimeout, this);
    }
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }

  // One line of the tray.
  void Heard(std::string_view line) {
    // The open line is matched by its prefix and the rest of it is the address; the other two
    // lines must match whole.
    if (line.substr(0, std::string_view(kWindowOpen).size()) == kWindowOpen) {
      if (window_ != nullptr) return;
      if (auto created = Create(std::string(line.substr(std::string_view(kWindowOpen).size())));
          !created) {
        Log(core::LogLevel::kError,
            fmt::format("cannot open the window: {}", created.error().message));
        gtk_main_quit();
      }
    } else if (line == kWindowPresent) {
      if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
    } else if (line == kWindowPageReady) {
      ScheduleScreenshot();
    }
  }

  static gboolean OnInput(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    for (;;) {
      gchar* text = nullptr;
      gsize length = 0;
      GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
      if (status == G_IO_STATUS_NORMAL) {
        std::string_view line(text, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
          line.remove_suffix(1);
        }
        // The line is a view into the text that is freed next, so Heard must copy whatever it
        // keeps, as it does with the address.
        self->Heard(line);
        g_free(text);
        // Whatever is still buffered is read now: the watch only sees the descriptor.
        if (g_io_channel_get_buffer_condition(channel) & G_IO_IN) continue;
        return G_SOURCE_CONTINUE;
      }
      g_free(text);
      // No whole line is available yet; the watch stays and the next wake-up tries again.
      if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
      // The tray has gone: so does its window.
      self->input_watch_ = 0;
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
  }

  void ScheduleScreenshot() {
    if (screenshot_path_.empty() || screenshot_pending_ || view_ == nullptr) return;
    // Never reset, so repeated page-ready lines still lead to a single snapshot.
    screenshot_pending_ = true;
    // Give the page a moment to paint what it rendered after "app:ready".
    g_timeout_add(kScreenshotSettleMs, &PageWindow::OnScreenshotDue, this);
  }

  static gboolean OnScreenshotDue(gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    // The user may have closed the window during the delay, in which case OnDestroy has cleared
    // the view.
    if (self->view_ != nullptr) {
      webkit_web_view_get_snapshot(self->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &PageWindow::OnSnapshot,
                                   self);
    }
    return G_SOURCE_REMOVE;
  }

  static void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface == nullptr) {
      Log(core::LogLevel::kError,
          fmt::format("cannot take a screenshot: {}", error ? error->message : "unknown"));
      if (error) g_error_free(error);
    } else {
      cairo_status_t status = cairo_surface_write_to_png(surface, self->screenshot_path_.c_str());
      if (status != CAIRO_STATUS_SUCCESS) {
        Log(core::LogLevel::kError,
            fmt::format("cannot write the screenshot: {}", cairo_status_to_string(status)));
      }
      cairo_surface_destroy(surface);
    }
    // The window closes whether or not the picture was written. That leads to OnDestroy, which
    // ends the main loop and with it a screenshot run.
    if (self->window_ != nullptr) gtk_window_close(GTK_WINDOW(self->window_));
  }

  static gboolean OnScreenshotTimeout(gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    // Cleared because the source ends with this call; the destructor removes the timer only while
    // the id is set.
    self->screenshot_timeout_ = 0;
    Log(core::LogLevel::kError, "the page did not send app:ready; no screenshot taken");
    if (self->window_ != nullptr) gtk_window_close(GTK_WINDOW(self->window_));
    return G_SOURCE_REMOVE;
  }

  void OpenExternal(std::string_view uri) {
    if (auto opened = platform::OpenUrl(uri); !opened) {
      Log(core::LogLevel::kError, opened.error().message);
    }
  }

  // Returning TRUE tells WebKit that the decision was made here; FALSE leaves it to the default
  // handling, which lets the load go on.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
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
    // A new-window request is excluded even for the page's own addresses, so it is ignored below
    // and can only continue in the system browser.
    if (!new_window && (self->IsPageUri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
      return FALSE;  // our own pages (frames of our own page included) load as usual
    }
    webkit_policy_decision_ignore(decision);
    // External links (clicked, or opened as a new window) go to the system browser; frames
    // and scripted redirects to other places are simply refused.
    bool clicked = webkit_navigation_action_get_navigation_type(action) ==
                       WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                   webkit_navigation_action_is_user_gesture(action);
    // A new window needs no click to qualify, but either way the address must pass CheckBrowserUrl
    // before it leaves the process.
    if ((new_window || clicked) && platform::CheckBrowserUrl(uri)) {
      self->OpenExternal(uri);
    } else {
      // Cut to 200 bytes so that a very long address does not fill the log.
      Log(core::LogLevel::kWarning,
          fmt::format("refused to navigate the window to {}", uri.substr(0, 200)));
    }
    return TRUE;
  }

  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // new windows are decided (and opened outside) in decide-policy
  }

  static gboolean OnWebProcessTerminated(WebKitWebView* view,
                                         WebKitWebProcessTerminationReason reason, gpointer) {
    Log(core::LogLevel::kError,
        fmt::format("the page's process ended (reason {}); reloading", static_cast<int>(reason)));
    webkit_web_view_reload(view);
    return FALSE;
  }

  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    // GTK is disposing of both widgets, so the pointers are cleared; the screenshot callbacks,
    // Heard and the destructor test them before use.
    self->window_ = nullptr;
    self->view_ = nullptr;
    gtk_main_quit();
  }

  const ShellOptions& options_;
  std::string origin_;
  GIOChannel* input_ = nullptr;
  // Zero means that no source is installed, as for screenshot_timeout_.
  guint input_watch_ = 0;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  // Belongs to the window's container and is not released separately.
  WebKitWebView* view_ = nullptr;
  std::string screenshot_path_;
  bool screenshot_pending_ = false;
  guint screenshot_timeout_ = 0;
};

Expected<void> RunWindow(const ShellOptions& options, int argc, char** argv) {
  // Unlike gtk_init, this returns false when there is no display instead of ending the process, so
  // the caller gets a message.
  if (!gtk_init_check(&argc, &argv)) {
    return Fail(
        "cannot open the display: the window needs a graphical session (DISPLAY or "
        "WAYLAND_DISPLAY)");
  }
  PageWindow window(options);
  window.Listen();
  // Blocks until OnDestroy, the end of the input or a failed open calls gtk_main_quit. All three
  // return success here; a failed open is reported only through Log.
  gtk_main();
  return {};
}

}  // namespace
}  // namespace zandrel::shell

// C linkage keeps the name unmangled, so it can be looked up by its plain name.
extern "C" ZANDREL_MODULE_EXPORT const char* zandrel_module_build() {
  return zandrel::build::kAppCommit;
}

extern "C" ZANDREL_MODULE_EXPORT bool zandrel_window_run(
    const zandrel::shell::ShellOptions* options, int argc, char** argv, std::string* error) {
  auto ran = zandrel::shell::RunWindow(*options, argc, argv);
  // The error string is written only on failure and is otherwise left as the caller passed it.
  if (!ran) *error = ran.error().message;
  return ran.has_value();
}
