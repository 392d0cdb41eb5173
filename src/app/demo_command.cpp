// `zandrel demo`: the program against its built-in demo livery service, in a sandbox profile of
// its own. The user's settings and game folders are never touched.

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/application.h"
#include "app/commands.h"
#include "app/stop_signals.h"
#include "app/terminal_sync.h"
#include "core/json_util.h"
#include "demo/livery_server.h"
#include "demo/sample_data.h"
#include "platform/dirs.h"
#include "platform/open_url.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "shell/http_bridge.h"
#include "shell/shell.h"

#ifdef ZANDREL_HAVE_WINDOW
#endif

namespace zandrel::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDemoUsage =
    "Usage: zandrel demo [--no-browser] [--sync-only]\n"
    "\n"
    "Starts a demo livery service on this machine, syncs its liveries into a sandbox profile\n"
    "under $XDG_DATA_HOME/zandrel/demo and opens the app against it.\n"
    "\n"
    "  --no-browser  without a display: print the address instead of opening a browser\n"
    "  --sync-only   end after the sync\n";

// What a demo restarted by the app (after a change of the debug mode) takes over from the
// process it replaces, through the environment: the sandbox, the demo service's port and the
// page's port. The page's token travels as in browser mode (ServeToken).
constexpr const char* kResumeVariable = "ZANDREL_DEMO_RESUME";

struct Resume {
  fs::path root;
  int service_port = 0;
  int page_port = 0;
};

std::optional<Resume> InheritedResume() {
  std::optional<std::string> value = platform::GetEnv(kResumeVariable);
  if (!value || value->empty()) return std::nullopt;
  auto parsed = json_util::Parse(*value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Resume resume;
  resume.root = parsed->value("root", "");
  resume.service_port = parsed->value("service_port", 0);
  resume.page_port = parsed->value("page_port", 0);
  std::error_code ec;
  if (!resume.root.is_absolute() || !fs::is_directory(resume.root, ec)) return std::nullopt;
  return resume;
}

void KeepForRestart(const Resume& resume) {
  std::string value = json_util::Dump(Json{{"root", resume.root.string()},
                                           {"service_port", resume.service_port},
                                           {"page_port", resume.page_port}});
  platform::SetEnv(kResumeVariable, value);
}

struct DemoArgs {
  bool no_browser = false;
  bool sync_only = false;
};

// Every per-user folder of this process (and of the browser or web view it starts) moves into
// the sandbox, and the service, web site and release host become the demo service.
void EnterSandbox(const demo::Sandbox& box, const std::string& base_url) {
  for (const char* sub : {"config", "data", "cache", "state"})
    fs::create_directories(box.root / sub);
  platform::SetEnv("XDG_CONFIG_HOME", (box.root / "config").string());
  platform::SetEnv("XDG_DATA_HOME", (box.root / "data").string());
  platform::SetEnv("XDG_CACHE_HOME", (box.root / "cache").string());
  platform::SetEnv("XDG_STATE_HOME", (box.root / "state").string());
  platform::SetEnv("XDG_DOCUMENTS_DIR", (box.root / "Documents").string());
  platform::SetEnv("ZANDREL_SERVICE_URL", base_url);
  platform::SetEnv("ZANDREL_WEBSITE_URL", base_url);
  platform::SetEnv("ZANDREL_RELEASE_URL", base_url);
}

int ServeInBrowser(shell::Shell& shell, bool open_browser, Resume& resume) {
  StopSignals stop_signals;
  shell::HttpBridge bridge(shell.context, shell.registry,
                           shell::HttpBridgeOptions{.token = ServeToken()});
  // A restarted demo comes back on the page's address, so the open page finds it again.
  auto port = bridge.Bind(resume.page_port);
  if (!port && resume.page_port != 0) port = bridge.Bind(0);
  if (!port) {
    fmt::print(stderr, "Error: {}\n", port.error().message);
    return 1;
  }
  bool restarted = resume.page_port != 0;
  resume.page_port = *port;
  KeepForRestart(resume);
  std::string url = bridge.Url();
  fmt::print("The app is served on {}\n(press Ctrl-C to end the demo)\n", url);
  std::fflush(stdout);
  if (open_browser && !restarted) {
    // A one-time code rather than the token: other users can read the browser's command line.
    if (auto opened = platform::OpenUrl(bridge.CodeUrl()); !opened) {
      fmt::print(stderr, "Cannot open the browser ({}); open the address above.\n",
                 opened.error().message);
    }
  }
  stop_signals.RunUntilStopped([&] { bridge.Run(); }, [&] { bridge.Stop(); });
  return 0;
}

}  // namespace

int RunDemo(const std::vector<std::string>& args) {
  DemoArgs parsed;
  if (auto done = ReadCommandFlags(
          args, "demo",
          {{"--no-browser", "", &parsed.no_browser}, {"--sync-only", "", &parsed.sync_only}},
          kDemoUsage)) {
    return *done;
  }
  platform::IgnoreBrokenPipes();

  // Started anew by the app itself: same sandbox as it is (the change that asked for the
  // restart is in its settings), same service and page addresses, no second terminal sync.
  std::optional<Resume> resumed = InheritedResume();
  Resume resume;
  if (resumed) {
    resume = *resumed;
  } else {
    resume.root = platform::DataHome() / "zandrel" / "demo";
    if (resume.root.is_relative()) {
      fmt::print(stderr,
                 "Error: no home folder for the demo's sandbox (set HOME or XDG_DATA_HOME)\n");
      return 1;
    }
  }
  demo::LiveryServer server;
  auto started = server.Start(resume.service_port);
  if (!started && resume.service_port != 0) started = server.Start(0);
  if (!started) {
    fmt::print(stderr, "Error: cannot start the demo service: {}\n", started.error().message);
    return 1;
  }
  resume.service_port = server.port();
  auto library = demo::MakeSampleLibrary(server.BaseUrl(), core::CurrentBuildInfo());
  demo::ServeSampleLibrary(server, library);
  server.ServeSitePages(true);
  Expected<demo::Sandbox> box = resumed ? Expected<demo::Sandbox>(demo::SandboxAt(resume.root))
                                        : demo::PrepareSandbox(resume.root);
  if (!box) {
    fmt::print(stderr, "Error: cannot prepare the demo's sandbox: {}\n", box.error().message);
    return 1;
  }
  EnterSandbox(*box, server.BaseUrl());
  std::error_code entered;
  fs::current_path(box->root, entered);
  if (entered) {
    fmt::print(stderr, "Error: cannot enter {}\n", ShownPath(platform::Utf8Path(box->root)));
    return 1;
  }
  KeepForRestart(resume);
  if (resumed) {
    fmt::print("zandrel demo restarted (demo service {}, sandbox {})\n", server.BaseUrl(),
               ShownPath(platform::Utf8Path(box->root)));
  } else {
    fmt::print(
        "zandrel demo\n"
        "  demo service:  {}\n"
        "  sandbox:       {}\n"
        "  settings:      {}\n"
        "  game folder:   {}\n"
        "  log:           {}\n\n",
        server.BaseUrl(), ShownPath(platform::Utf8Path(box->root)),
        ShownPath(platform::Utf8Path(box->settings_file)),
        ShownPath(platform::Utf8Path(box->documents_folder)),
        ShownPath(platform::Utf8Path(box->log_file)));
  }
  std::fflush(stdout);

  // The same object graph as the window; it finds the sandbox's settings.ini in the working
  // directory.
  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  shell::Shell shell(logger);
  application.ConfigureShell(shell);
  ProgressView view(ProgressView::ModeForStderr(false));
  int sink = shell.context.AddSink(
      [&view](std::string_view name, const Json& event_args) { view.OnEvent(name, event_args); });
  shell.options.on_startup(&shell.context);
  shell.options.on_startup = nullptr;  // the page's transport must not start the services again

  if (!resumed) {
    RunOutcome outcome = RunInTerminal(application.sync(), true, view);
    shell.context.RemoveSink(sink);
    view.Finish();
    auto folder = [&](int64_t id) { return library.Livery(id).value("folder_name", ""); };
    fmt::print("{}\nThe liveries are in {}\nThe garage's car files are in {}\n\n", Summary(outcome),
               ShownPath(platform::Utf8Path(box->livery_folder)),
               ShownPath(platform::Utf8Path(box->cars_folder)));
    fmt::print(
        "On purpose in this demo: {} offers no DDS textures, so it is Skipped while DDS-only is "
        "on;\nthe author of {} withdrew its {}, which is removed at every start;\n"
        "{} is in two of the followed collections and synced once.\n\n",
        folder(demo::kNoDdsLiveryId), folder(demo::kWithdrawnLiveryId), demo::kWithdrawnFileName,
        folder(demo::kSharedLiveryId));
    std::fflush(stdout);
    if (outcome.interrupted) return 130;
    if (parsed.sync_only) return ExitStatus(outcome);
  } else {
    shell.context.RemoveSink(sink);
  }

#ifdef ZANDREL_HAVE_WINDOW
  if (HaveGraphicalSession()) {
    fmt::print("Opening the window (close it to end the demo).\n");
    std::fflush(stdout);
    // As after the app's own window, the process ends with it.
    auto ran = RunDesktop(shell, true, nullptr);
    fmt::print(stderr, "The window cannot start ({}); serving to the browser instead.\n",
               ran.error().message);
  }
#endif
  int status = ServeInBrowser(shell, !parsed.no_browser, resume);
  // The page's own runs end before the context and the service go away.
  application.sync().StopSync();
  application.sync().WaitForRun();
  return status;
}

}  // namespace zandrel::app
