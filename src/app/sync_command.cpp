// `zandrel sync`: the page's sync run in a terminal, for scripts and, on Linux, Steam's launch
// options ("zandrel sync; %command%").
#include <fmt/core.h>

#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/commands.h"
#include "app/terminal_sync.h"
#include "core/escape.h"
#include "core/json_util.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "platform/system.h"

namespace zandrel::app {

namespace {

// The help, with the words of the system it runs on: where removed files go, and how to sync
// before the game starts.
std::string SyncUsage() {
  // The first piece is made a std::string so that + joins text; bare literals and the pointers
  // from ?: could not be added to each other.
  return std::string(
             "Usage: zandrel sync [--dry-run] [--json] [--take-over]\n"
             "\n"
             "Syncs the liveries of the collections you follow into the game's folders, with the\n"
             "settings of the desktop app.\n"
             "\n"
             "  --dry-run    load and compare only; nothing is written\n"
             "  --json       print the items and the process record as JSON instead of a summary\n"
             "  --take-over  sync into livery folders that were made by hand or by another "
             "tool;\n") +
         (platform::kWindows
              ? "               their files that differ go to the Recycle Bin first\n"
              : "               their files that differ go to the trash first\n") +
         "\n"
         "Exit status: 0 done, 1 the run failed, a livery failed or a folder was left alone as\n"
         "not made by Zandrel, 2 usage error, 130 interrupted.\n" +
         // Steam on Windows runs no shell over a game's launch options, so the Linux form
         // ("zandrel sync; %command%") does not work there: the help says what does.
         (platform::kWindows
              ? "Steam launch option: none on Windows, where Steam runs launch options without\n"
                "a shell. Run \"zandrel sync\" before you start the game, or turn on \"Sync in\n"
                "the background\" and \"Start Zandrel when I log in\" in the app's settings.\n"
              : "Steam launch option (Linux): zandrel sync; %command%\n");
}

struct SyncArgs {
  bool dry_run = false;
  bool json = false;
  bool take_over = false;
};

}  // namespace

int RunSync(const std::vector<std::string>& args) {
  SyncArgs parsed;
  if (auto done = ReadCommandFlags(args, "sync",
                                   {{"--dry-run", "-n", &parsed.dry_run},
                                    {"--json", "", &parsed.json},
                                    {"--take-over", "", &parsed.take_over}},
                                   SyncUsage())) {
    return *done;
  }
  platform::IgnoreBrokenPipes();

  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  ProgressView view(ProgressView::ModeForStderr(parsed.json));
  TerminalContext context(logger, view);
  application.OnStartup(&context);
  application.sync().SetTakeOverAll(parsed.take_over);

  RunOutcome outcome = RunInTerminal(application.sync(), !parsed.dry_run, view);
  view.Finish();

  if (parsed.json) {
    fmt::print("{}\n", json_util::Dump(OutcomeJson(outcome), 2));
  } else {
    fmt::print("{}", Summary(outcome));
    if (!outcome.process.Error.empty() && application.settings().Get().ApiKey.empty()) {
      fmt::print(stderr,
                 "Hint: the settings have no API key. Put one into {} (api-key = ...) or save it "
                 "on the Settings page of the app.\n",
                 core::EscapeControlCharacters(platform::DisplayPath(
                     platform::Utf8Path(application.settings().settings_file()))));
    }
  }
  std::fflush(stdout);
  return ExitStatus(outcome);
}

}  // namespace zandrel::app
