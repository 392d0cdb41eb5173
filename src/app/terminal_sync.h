#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/escape.h"
#include "core/json_util.h"
#include "core/logging.h"
#include "platform/paths.h"
#include "sync/process.h"
#include "sync/sync.h"
#include "sync/sync_item.h"

namespace zandrel::app {

// A text from the service or the disk, shown on the terminal without its control characters.
inline std::string Shown(std::string_view text) { return core::EscapeControlCharacters(text); }

// A path (UTF-8) as the terminal shows it: in the system's own form (platform::DisplayPath),
// without control characters.
inline std::string ShownPath(std::string_view path) { return Shown(platform::DisplayPath(path)); }

// Shows a run's progress on the standard error stream: a bar redrawn in place on a terminal,
// one plain line per new message otherwise, or nothing. Fed with the run's "process:put"
// events from any thread.
class ProgressView {
 public:
  enum class Mode { kBar, kLines, kQuiet };

  explicit ProgressView(Mode mode) : mode_(mode) {}
  // The bar when standard error is a terminal, plain lines otherwise (or nothing when `quiet`
  // and standard error is not a terminal).
  static Mode ModeForStderr(bool quiet_unless_terminal);

  void OnEvent(std::string_view name, const Json& args);
  // Whether OnEvent does anything with an event of this name.
  bool Shows(std::string_view name) const;
  // Prints a line of its own above the bar.
  void Note(std::string_view line);
  // Runs `write` (which writes to standard error) with the bar out of the way.
  template <typename Fn>
  void Aside(Fn&& write) {
    std::lock_guard lock(mutex_);
    ClearLocked();
    write();
    DrawLocked();
  }
  // Ends the bar's line; later output starts on a fresh line.
  void Finish();

  // The bar line for a record, at most `width` columns (exposed for the tests).
  static std::string BarLine(const sync::CurrentProcess& p, int width);

 private:
  void ClearLocked();
  void DrawLocked();

  Mode mode_;
  std::mutex mutex_;
  sync::CurrentProcess current_;
  bool have_record_ = false;
  bool bar_shown_ = false;
  bool finished_ = false;
  std::string last_line_;
};

// The application context of a run without a page: events go to the progress view, log lines
// to the shell logger (out of the bar's way).
class TerminalContext final : public core::Context {
 public:
  TerminalContext(log::ShellLogger& logger, ProgressView& view) : logger_(logger), view_(view) {}
  void Emit(std::string_view name, std::optional<Json> data) override;
  bool Hears(std::string_view name) const override { return view_.Shows(name); }
  void Log(core::LogLevel level, std::string_view message) override;

 private:
  log::ShellLogger& logger_;
  ProgressView& view_;
};

// How a run in the terminal ended.
struct RunOutcome {
  sync::CurrentProcess process;
  sync::SharedItems items;  // the stored items themselves, largest livery id first
  std::chrono::duration<double> took{};
  bool synced = false;       // a full run (not a dry run)
  bool interrupted = false;  // Ctrl-C or SIGTERM arrived during the run
};

// Starts a run (sync or evaluate only) and waits for its end. The first SIGINT or SIGTERM
// hands a cancel request to the run, like the page's cancel button, and the run ends at its
// next check; a second one ends the process at once.
RunOutcome RunInTerminal(sync::Sync& sync, bool do_sync, ProgressView& view);

struct Totals {
  std::map<std::string, int64_t> statuses;
  int64_t created = 0, updated = 0, removed = 0;
  uint64_t bytes_downloaded = 0;
};
Totals Count(const RunOutcome& outcome);

// The text summary: the outcome, liveries per status, files, bytes, time, failed liveries.
// Texts from the service are shown with their control characters escaped.
std::string Summary(const RunOutcome& outcome);
// {"process": ..., "items": [...], "summary": {...}}
Json OutcomeJson(const RunOutcome& outcome);
// 0: the run succeeded and no livery failed; 1: it errored, was cancelled, a livery failed or
// its folder was left alone as not made by this program; 130: interrupted.
int ExitStatus(const RunOutcome& outcome);

}  // namespace zandrel::app
