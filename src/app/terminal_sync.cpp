/*
 * Runs a sync from the terminal, shows its progress on standard error and turns the result into a
 * text summary, JSON or an exit status. Events and log lines reach the ProgressView through
 * TerminalContext, possibly from several threads, and one mutex keeps the bar and other output
 * from mixing. RunInTerminal starts the run, waits for it beside a thread that listens for stop
 * signals, and collects a RunOutcome. Summary, OutcomeJson and ExitStatus then only read that
 * outcome, apart from file sizes, which Count takes from the disk.
 */
#include "app/terminal_sync.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/commands.h"
#include "app/stop_signals.h"
#include "core/escape.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace zandrel::app {

namespace {

using namespace std::chrono_literals;

// Asked again at each redraw, so a resized window is followed; 80 stands in when no width is
// known.
int TerminalWidth() {
  int columns = platform::TerminalColumns();
  return columns > 0 ? columns : 80;
}

// Cuts to `width` columns, counting UTF-8 characters, not bytes.
std::string Fit(const std::string& text, int width) {
  std::string out;
  int columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx and take no column: "é" is C3 A9, where C3
    // counts and A9 does not. Since the width is tested only at the first byte of a character, the
    // cut cannot split one.
    if ((c & 0xC0) != 0x80) {
      if (columns == width) break;
      ++columns;
    }
    out.push_back(text[i]);
  }
  return out;
}

// One system call per text: Wine's C runtime writes an unbuffered stderr a character at a
// time, each with a round trip to the Wine server.
void WriteErr(std::string_view text) { platform::WriteStderr(text); }

}  // namespace

// The argument matters only when standard error is not a terminal: with --json the bar still shows
// on a terminal, but a redirected stream stays empty.
ProgressView::Mode ProgressView::ModeForStderr(bool quiet_unless_terminal) {
  if (platform::StderrIsTerminal()) return Mode::kBar;
  return quiet_unless_terminal ? Mode::kQuiet : Mode::kLines;
}

std::string ProgressView::BarLine(const sync::CurrentProcess& p, int width) {
  std::string line;
  if (p.Total > 0) {
    constexpr int kCells = 24;
    // A count outside 0 to Total would make one of the two cell lengths negative, and the cast to
    // size_t would turn that into a huge string. With 5 of 10, 5 * 24 / 10 fills 12 cells. The
    // printed numbers stay unclamped.
    int64_t done = std::clamp<int64_t>(p.Current, 0, p.Total);
    int filled = static_cast<int>(done * kCells / p.Total);
    line = "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(kCells - filled), '-') + "] " +
           fmt::format("{}/{} ", p.Current, p.Total);
  }
  line += Shown(p.Message);
  // One column stays free so that the line does not wrap, since the carriage return could then
  // clear only its last row. A width of 80 gives 79 columns; very narrow terminals still get 10.
  return Fit(line, std::max(width - 1, 10));
}

// Needs no lock, as mode_ does not change after construction.
bool ProgressView::Shows(std::string_view name) const {
  return mode_ != Mode::kQuiet && name == "process:put";
}

// Decoding happens before the lock is taken, so a malformed record is dropped without touching the
// shared state or holding up other threads.
void ProgressView::OnEvent(std::string_view name, const Json& args) {
  if (!Shows(name) || !args.is_array() || args.empty()) return;
  auto record = json_util::Decode<sync::CurrentProcess>(args.at(0));
  if (!record) return;
  std::lock_guard lock(mutex_);
  current_ = *record;
  have_record_ = true;
  if (mode_ == Mode::kLines) {
    std::string line = record->Total > 0 ? fmt::format("[{}/{}] {}", record->Current, record->Total,
                                                       Shown(record->Message))
                                         : Shown(record->Message);
    // Records that differ only in fields not shown here give the same line, which is printed once.
    // Only the previous line is remembered, so an earlier one can appear again.
    if (line != last_line_ && !record->Message.empty()) {
      last_line_ = line;
      WriteErr(line + "\n");
    }
    return;
  }
  DrawLocked();
}

// Aside holds the mutex while the callback runs, and the mutex is not recursive: a callback that
// called back into the view would deadlock.
void ProgressView::Note(std::string_view line) {
  Aside([&] { WriteErr(Shown(line) + "\n"); });
}

// Once finished_ is set, DrawLocked does nothing, so a late event or log line cannot bring the bar
// back. Notes and log lines are still written.
void ProgressView::Finish() {
  std::lock_guard lock(mutex_);
  ClearLocked();
  finished_ = true;
}

// The caller holds mutex_. The sequence returns to the first column and erases to the end of the
// line.
void ProgressView::ClearLocked() {
  if (mode_ == Mode::kBar && bar_shown_) {
    WriteErr("\r\033[K");
    bar_shown_ = false;
  }
}

void ProgressView::DrawLocked() {
  if (mode_ != Mode::kBar || !have_record_ || finished_) return;
  WriteErr("\r\033[K" + BarLine(current_, TerminalWidth()));
  bar_shown_ = true;
}

// OnEvent expects an argument list with the record first, so the data is wrapped in an array; an
// event without data gives an empty one, which OnEvent ignores.
void TerminalContext::Emit(std::string_view name, std::optional<Json> data) {
  if (!view_.Shows(name)) return;
  Json args = Json::array();
  if (data) args.push_back(std::move(*data));
  view_.OnEvent(name, args);
}

void TerminalContext::Log(core::LogLevel level, std::string_view message) {
  view_.Aside([&] { logger_.Write(level, message); });
}

RunOutcome RunInTerminal(sync::Sync& sync, bool do_sync, ProgressView& view) {
  RunOutcome outcome;
  outcome.synced = do_sync;
  StopSignals signals;
  std::atomic<bool> done{false};
  std::atomic<bool> interrupted{false};
  auto start = std::chrono::steady_clock::now();

  sync.StartSync(do_sync);
  std::thread waiter([&] {
    signals.Wait();
    // Wait also returns through the Wake call below at a normal end; done tells that case from a
    // real signal.
    if (done.load()) return;
    interrupted.store(true);
    signals.Restore();  // a second Ctrl-C ends the process at once
    view.Note("Cancelling the run... (press Ctrl-C again to quit at once)");
    // A request is only handed over while a process runs; between two of the run's processes
    // there is nobody to take it, so ask again until the run took one or ended.
    while (!done.load()) {
      sync.StopSync();
      if (sync.GetCurrentProcess().Canceled) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  sync.WaitForRun();
  // The flag has to be set before Wake, or the waiter would take the wake-up for a signal and
  // report an interruption. The join comes before the locals it captured by reference are read or
  // destroyed.
  done.store(true);
  signals.Wake();
  waiter.join();

  outcome.took = std::chrono::steady_clock::now() - start;
  outcome.interrupted = interrupted.load();
  outcome.process = sync.GetCurrentProcess();
  // The store's items are shared, not copied: a summary of thousands only reads them.
  outcome.items = sync.item_manager().Snapshot();
  // Only the shared pointers are reordered, not the items they point to.
  std::sort(outcome.items.begin(), outcome.items.end(),
            [](const auto& a, const auto& b) { return a->Livery.Id > b->Livery.Id; });
  return outcome;
}

Totals Count(const RunOutcome& outcome) {
  Totals t;
  for (const auto& item : outcome.items) {
    ++t.statuses[item->Status];
    for (const auto& file : item->LiveryFiles) {
      bool downloaded = false;
      if (file.Status == sync::file_status::kCreated) {
        ++t.created;
        downloaded = true;
      } else if (file.Status == sync::file_status::kUpdated) {
        ++t.updated;
        downloaded = true;
      } else if (file.Status == sync::file_status::kRemoved) {
        ++t.removed;
      }
      if (downloaded) {
        std::error_code ec;
        // The size is that of the file on disk now, not a count of bytes transferred; a file that
        // is gone or unreadable adds nothing.
        auto size = std::filesystem::file_size(platform::FsPath(file.LocalFilePath), ec);
        if (!ec) t.bytes_downloaded += size;
      }
    }
  }
  return t;
}

std::string Summary(const RunOutcome& outcome) {
  const auto& p = outcome.process;
  Totals t = Count(outcome);
  std::string out;
  // The order decides which line is shown: cancellation hides an error, and an error hides the
  // dry-run note.
  if (outcome.interrupted || p.Canceled) {
    out += "Sync cancelled.\n";
  } else if (!p.Error.empty()) {
    out += fmt::format("Error: {} {}\n", Shown(p.Message), Shown(p.Error));
  } else if (!outcome.synced) {
    out += "Dry run: nothing was written.\n";
  } else if (!p.Message.empty()) {
    out += Shown(p.Message) + "\n";
  }

  std::string statuses;
  for (const auto& [status, count] : t.statuses) {
    if (!statuses.empty()) statuses += ", ";
    statuses += fmt::format("{} {}", count, status.empty() ? "Unknown" : Shown(status));
  }
  out += fmt::format("Liveries: {}{}\n", outcome.items.size(),
                     statuses.empty() ? "" : " (" + statuses + ")");
  if (outcome.synced) {
    out += fmt::format("Files: {} created, {} updated, {} removed; {} downloaded\n", t.created,
                       t.updated, t.removed, FormatSize(t.bytes_downloaded));
  }
  out += fmt::format("Time: {:.1f} s\n", outcome.took.count());

  // The liveries of one status, with their reasons and failed files, under a heading.
  auto list = [&](const char* status, const char* heading) {
    bool header = false;
    // The items are sorted largest id first, so walking backwards lists the smallest id first.
    for (auto entry = outcome.items.rbegin(); entry != outcome.items.rend(); ++entry) {
      const sync::LiverySyncItem* it = entry->get();
      if (it->Status != status) continue;
      if (!header) {
        out += heading;
        header = true;
      }
      out += fmt::format("  {}: {}\n", Shown(it->Livery.FolderName), Shown(it->StatusMessage));
      for (const auto& file : it->LiveryFiles) {
        if (file.Status == sync::file_status::kFailed) {
          out += fmt::format("    {}: {}\n", Shown(file.Name), Shown(file.StatusMessage));
        }
      }
    }
  };
  list(sync::livery_status::kConflict,
       "Left alone (folders not made by Zandrel; zandrel sync --take-over syncs them):\n");
  list(sync::livery_status::kFailed, "Failed liveries:\n");
  return out;
}

// Unlike in Summary, texts are not passed through Shown, and an empty status stays an empty key
// instead of "Unknown".
Json OutcomeJson(const RunOutcome& outcome) {
  Totals t = Count(outcome);
  Json summary = Json::object();
  summary["statuses"] = t.statuses;
  summary["files_created"] = t.created;
  summary["files_updated"] = t.updated;
  summary["files_removed"] = t.removed;
  summary["bytes_downloaded"] = t.bytes_downloaded;
  summary["seconds"] = outcome.took.count();
  summary["dry_run"] = !outcome.synced;
  summary["interrupted"] = outcome.interrupted;
  Json items = Json::array();
  for (const auto& item : outcome.items) items.push_back(*item);
  return Json{{"process", outcome.process}, {"items", std::move(items)}, {"summary", summary}};
}

// Interruption is tested first because a cancelled run would otherwise return 1. Conflicts and
// failed liveries count in a dry run too.
int ExitStatus(const RunOutcome& outcome) {
  if (outcome.interrupted) return 130;
  const auto& p = outcome.process;
  if (!p.Succeeded || p.Canceled || !p.Error.empty()) return 1;
  for (const auto& item : outcome.items) {
    if (item->Status == sync::livery_status::kFailed ||
        item->Status == sync::livery_status::kConflict) {
      return 1;
    }
  }
  return 0;
}

}  // namespace zandrel::app
