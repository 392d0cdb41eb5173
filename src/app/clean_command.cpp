// `zandrel clean`: removes the livery folders that Zandrel made for collections no longer
// followed, the way the page's clean-up does.
#include <fmt/chrono.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>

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

std::string CleanUsage() {
  return std::string(
             "Usage: zandrel clean [--dry-run] [--json]\n"
             "\n"
             "Removes the livery folders that Zandrel made for liveries that none of the "
             "collections\n") +
         (platform::kWindows ? "you follow lists any more. They go to the Recycle Bin when the "
                               "setting \"use-trash\"\n"
                             : "you follow lists any more. They go to the desktop's trash when the "
                               "setting \"use-trash\"\n") +
         "is on (the default), else they are deleted. Folders without Zandrel's marker file are\n"
         "never touched. Nothing is removed unless every followed collection could be loaded.\n"
         "\n"
         "  --dry-run    list them only; nothing is removed\n"
         "  --json       print the folders and their outcome as JSON instead of text\n"
         "\n"
         "Exit status: 0 done, 1 the collections could not all be loaded, the livery folder could\n"
         "not be read or a folder could not be removed, 2 usage error.\n";
}

struct CleanArgs {
  bool dry_run = false;
  bool json = false;
};

// A time of zero or below means no sync is on record and gives "never"; any other value is taken
// as seconds since the epoch and shown in this computer's local time.
std::string LastSynced(int64_t seconds) {
  if (seconds <= 0) return "never";
  return fmt::format("{:%Y-%m-%d %H:%M}", fmt::localtime(static_cast<std::time_t>(seconds)));
}

// True also when the check itself fails, for example for want of permission: only a folder known
// to be absent counts as missing, so RunClean still reports the read error for one it cannot
// examine.
bool LiveryFolderExists(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::exists(platform::FsPath(folder), ec) || ec;
}

}  // namespace

// Divides by 1024 until the value fits its unit: 1536 bytes become 1.5 and print as "1.5 KiB".
std::string FormatSize(uint64_t bytes) {
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // The second condition keeps the index inside kUnits, so sizes of 1024 TiB and more stay in TiB.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  // One decimal below ten units, none above: "1.2 GiB", "340 MiB".
  if (value < 9.95) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  // The limit is 9.95 and not 10 because one decimal would round 9.97 to "10.0"; here it prints as
  // "10".
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

int RunClean(const std::vector<std::string>& args) {
  CleanArgs parsed;
  // Help and unknown options end the command here, before the application is built or anything is
  // loaded.
  if (auto done = ReadCommandFlags(
          args, "clean", {{"--dry-run", "-n", &parsed.dry_run}, {"--json", "", &parsed.json}},
          CleanUsage())) {
    return *done;
  }
  platform::IgnoreBrokenPipes();

  Application application;
  const auto& setup = application.logger_setup();
  log::ShellLogger logger(setup.file, setup.release_level);
  ProgressView view(ProgressView::ModeForStderr(parsed.json));
  TerminalContext context(logger, view);
  // The services get their context before the first call on them. The context uses the logger and
  // the view, so both are declared before it and outlive it.
  application.OnStartup(&context);
  sync::Sync& sync = application.sync();

  bool loaded = sync.LoadFollowed();
  view.Finish();
  // Taken right after the load, so that it holds the load's own message and error for the refusal
  // text and the JSON.
  sync::CurrentProcess process = sync.GetCurrentProcess();
  sync::LibraryReport report = sync.GetLibrary();

  // Nothing is offered unless every followed collection loaded: a folder of a collection that
  // failed to load would look unfollowed.
  std::string refusal;
  if (!loaded || !report.Complete) {
    if (!process.Error.empty()) {
      refusal = fmt::format("Error: {} {}\n", Shown(process.Message), Shown(process.Error));
    }
    refusal += loaded ? "Nothing was removed: not every followed collection could be loaded."
                      : "Nothing was removed: the followed collections could not be loaded.";
  } else if (!report.Error.empty() && LiveryFolderExists(report.LiveryFolder)) {
    // A livery folder that does not exist yet holds nothing to clean.
    refusal = fmt::format("Could not read the livery folder: {}", Shown(report.Error));
  }

  // Stays empty on a refusal, in a dry run and when nothing is unfollowed; the output loops below
  // compare their index with its size for that reason.
  std::vector<sync::FolderRemoval> removals;
  if (refusal.empty() && !parsed.dry_run && !report.Unfollowed.empty()) {
    std::vector<std::string> names;
    // The names go in the report's order, and the output pairs removals[i] with Unfollowed[i] by
    // position, so that order must be kept.
    for (const auto& folder : report.Unfollowed) names.push_back(folder.FolderName);
    removals = sync.RemoveUnfollowed(names);
  }
  bool all_removed = true;
  for (const auto& removal : removals) all_removed = all_removed && removal.Removed;
  // With no removals all_removed is still true, so a dry run or an empty list exits with 0; a
  // refusal or a single failed removal gives 1.
  int status = refusal.empty() && all_removed ? 0 : 1;

  // JSON is printed on a refusal too: the reason stands in "error", and the folders found are
  // listed with "removed" false. A folder that could not be removed shows only in its own entry
  // and in the exit status.
  if (parsed.json) {
    Json folders = Json::array();
    for (size_t i = 0; i < report.Unfollowed.size(); ++i) {
      const auto& folder = report.Unfollowed[i];
      Json entry{{"folderName", folder.FolderName},
                 {"bytes", folder.Bytes},
                 {"lastSynced", folder.LastSynced},
                 {"removed", false},
                 {"outcome", ""}};
      if (i < removals.size()) {
        entry["removed"] = removals[i].Removed;
        entry["outcome"] = removals[i].Outcome;
      }
      folders.push_back(std::move(entry));
    }
    Json out{{"complete", report.Complete},
             {"dryRun", parsed.dry_run},
             {"liveryFolder", platform::DisplayPath(report.LiveryFolder)},
             {"error", refusal},
             {"process", process},
             {"folders", std::move(folders)}};
    fmt::print("{}\n", json_util::Dump(out, 2));
    std::fflush(stdout);
    return status;
  }

  if (!refusal.empty()) {
    fmt::print(stderr, "{}\n", refusal);
    return status;
  }
  if (report.Unfollowed.empty()) {
    fmt::print(
        "Nothing to clean: every livery folder made by Zandrel belongs to a followed "
        "collection.\n");
    return status;
  }
  uint64_t total = 0;
  size_t width = 0;
  for (const auto& folder : report.Unfollowed) {
    total += folder.Bytes;
    // Measures the name as it is printed, since escaping can make it longer than the raw one.
    width = std::max(width, Shown(folder.FolderName).size());
  }
  fmt::print("No longer followed: {} folder{}, {}\n", report.Unfollowed.size(),
             report.Unfollowed.size() == 1 ? "" : "s", FormatSize(total));
  for (size_t i = 0; i < report.Unfollowed.size(); ++i) {
    const auto& folder = report.Unfollowed[i];
    // The inner braces take the width, so names are padded to the longest one and sizes are
    // right-aligned in eight columns.
    std::string line = fmt::format("  {:<{}}  {:>8}  last synced {}", Shown(folder.FolderName),
                                   width, FormatSize(folder.Bytes), LastSynced(folder.LastSynced));
    if (i < removals.size()) line += "  " + Shown(removals[i].Outcome);
    fmt::print("{}\n", line);
  }
  if (parsed.dry_run) fmt::print("Dry run: nothing was removed.\n");
  std::fflush(stdout);
  return status;
}

}  // namespace zandrel::app
