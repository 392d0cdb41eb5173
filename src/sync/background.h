#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json_util.h"
#include "core/settings.h"

namespace zandrel::sync {

class Sync;

// What the tray icon shows.
enum class BackgroundState {
  kIdle,     // nothing runs; the last run (if any) went well
  kRunning,  // a run is under way (the user's or the schedule's)
  kFailed,   // the last run failed
  kPaused,   // background sync is on but paused
  kOff,      // background sync is off in the settings
};

// One desktop notification.
struct BackgroundNotice {
  std::string title;  // "zandrel"
  std::string body;   // "3 new liveries, 1 updated, from GT Club and 1 more"
  bool failure = false;
  // Where a click leads: the page's route ("/liveries"), empty for nowhere in particular.
  std::string route;
};

// What a finished run brought, as the notification tells it.
struct RunSummary {
  bool succeeded = false;
  bool canceled = false;
  std::string error;  // the run's error when it failed
  int64_t created = 0;
  int64_t updated = 0;
  int64_t failed = 0;
  // The followed collections the created and updated liveries came from, most liveries first.
  std::vector<std::string> collections;
};

// "3 new liveries, 1 updated, from GT Club and 1 more"; empty when nothing changed.
std::string DescribeChanges(const RunSummary& summary);

// How long the schedule waits after `failures` failed runs in a row (1 or more): growing waits
// from two minutes, never longer than the interval.
std::chrono::minutes RetryWait(int failures, std::chrono::minutes interval);

// The environment variable that shortens the schedule's interval for tests and benchmarks
// (whole seconds); not a setting of the user's, and never shown.
inline constexpr const char* kTestIntervalVariable = "ZANDREL_TEST_BACKGROUND_INTERVAL_S";
// Its value as an interval: whole seconds from 1 to a day; anything else is none.
std::optional<std::chrono::seconds> ParseTestInterval(std::string_view text);

// The record the page shows: {"State": "idle"|"running"|"failed"|"paused"|"off",
// "Paused": bool, "NextRun": unix seconds (0: none planned), "LastError": text}.
struct BackgroundStatus {
  BackgroundState State = BackgroundState::kOff;
  bool Paused = false;
  int64_t NextRun = 0;
  std::string LastError;
  // Whether this program keeps the schedule (the desktop program); false in browser mode and
  // the terminal commands, where the settings take effect only in the desktop program.
  bool Scheduling = false;

  bool operator==(const BackgroundStatus&) const = default;
};
void to_json(Json& j, const BackgroundStatus& v);
std::string_view StateName(BackgroundState state);

// The clock the schedule runs on: the steady clock in the program, a hand-moved one in tests.
class ScheduleClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~ScheduleClock() = default;
  virtual TimePoint Now() = 0;
  // The wall clock's time at Now(), in seconds since the epoch (for the page).
  virtual int64_t UnixNow() = 0;
};

// Runs syncs in the background while the desktop program runs: at start, then every
// interval of the settings; never while a run is under way; failed runs retried with growing
// waits. Tells its observers when the tray's state changes and when a notification is due.
class BackgroundSync {
 public:
  struct Observer {
    std::function<void(BackgroundState)> state_changed;
    std::function<void(const BackgroundNotice&)> notify;
  };

  // `clock` null: the steady clock. `test_interval`, when given, is the time between runs
  // instead of the settings' minutes (tests and benchmarks only).
  BackgroundSync(Sync& sync, const settings::Settings& settings,
                 std::shared_ptr<ScheduleClock> clock = nullptr,
                 std::optional<std::chrono::seconds> test_interval = std::nullopt);
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // The page's events ("background:state") go to this context.
  void OnStartup(core::Context* ctx);
  // Starts the schedule (the desktop program only; the browser mode and terminal commands
  // never sync in the background) on a thread of its own; tests that drive Poll themselves
  // pass false. Stop ends it and waits for the thread; call it before the context goes.
  void Start(bool own_thread = true);
  void Stop();

  // Whether background sync is on in the settings: then closing the window keeps the program
  // in the tray.
  bool Enabled() const;
  // The tray's "Sync now": starts a run unless one is under way.
  void SyncNow();
  // Pauses or resumes the schedule (the tray and the Settings page); a pause lasts until
  // resumed or the program ends.
  void SetPaused(bool paused);
  bool Paused() const;
  BackgroundState State() const;
  BackgroundStatus Status() const;

  // Starts the run that is due, if any, and answers when the schedule next needs to look.
  // The schedule's thread calls it whenever it wakes; tests call it with a hand-moved clock.
  ScheduleClock::TimePoint Poll();

  // Observers are called on the schedule's or a run's thread; they must not block.
  void AddObserver(Observer observer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The schedule's methods as the page calls them (object "background").
class BackgroundBindings {
 public:
  explicit BackgroundBindings(BackgroundSync* background) : background_(background) {}
  BackgroundStatus GetBackgroundState();
  BackgroundStatus SetBackgroundPaused(bool paused);

 private:
  BackgroundSync* background_;
};

}  // namespace zandrel::sync
