#include "sync/background.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "sync/sync.h"

namespace zandrel::sync {

namespace {

using namespace std::chrono_literals;
using TimePoint = ScheduleClock::TimePoint;

// The schedule looks at the settings at least this often, so a changed interval or a switch
// turned on takes effect without a restart.
constexpr auto kLookAgain = 60s;
constexpr auto kFirstRetry = 2min;

class SteadyClock final : public ScheduleClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  int64_t UnixNow() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// What the run brought, read from the store once it has ended.
RunSummary Summarize(Sync& sync) {
  RunSummary summary;
  CurrentProcess process = sync.GetCurrentProcess();
  summary.canceled = process.Canceled;
  summary.error = process.Error;
  summary.succeeded = process.Error.empty() && !process.Canceled;

  std::unordered_map<std::string, size_t> collection_of_folder;
  Followed followed = sync.GetFollowed();
  for (size_t i = 0; i < followed.Collections.size(); ++i) {
    for (const auto& folder : followed.Collections[i].FolderNames) {
      collection_of_folder.emplace(folder, i);
    }
  }
  std::map<size_t, int64_t> changed_per_collection;
  for (const auto& item : sync.item_manager().Snapshot()) {
    bool changed = false;
    if (item->Status == livery_status::kCreated) {
      ++summary.created;
      changed = true;
    } else if (item->Status == livery_status::kUpdated) {
      ++summary.updated;
      changed = true;
    } else if (item->Status == livery_status::kFailed) {
      ++summary.failed;
    }
    if (!changed) continue;
    if (auto found = collection_of_folder.find(item->Livery.FolderName);
        found != collection_of_folder.end()) {
      ++changed_per_collection[found->second];
    }
  }
  std::vector<std::pair<size_t, int64_t>> ranked(changed_per_collection.begin(),
                                                 changed_per_collection.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [index, count] : ranked) {
    const auto& collection = followed.Collections[index].Collection;
    summary.collections.push_back(collection.Title.empty() ? collection.Label() : collection.Title);
  }
  return summary;
}

}  // namespace

std::string DescribeChanges(const RunSummary& summary) {
  std::vector<std::string> parts;
  if (summary.created > 0) parts.push_back(Plural(summary.created, "new livery", "new liveries"));
  if (summary.updated > 0) {
    parts.push_back(parts.empty() ? Plural(summary.updated, "livery updated", "liveries updated")
                                  : fmt::format("{} updated", summary.updated));
  }
  if (parts.empty()) return {};
  std::string text = fmt::format("{}", fmt::join(parts, ", "));
  if (!summary.collections.empty()) {
    text += parts.size() > 1 ? ", from " : " from ";
    text += summary.collections.front();
    if (summary.collections.size() > 1) {
      text += fmt::format(" and {} more", summary.collections.size() - 1);
    }
  }
  return text;
}

std::chrono::minutes RetryWait(int failures, std::chrono::minutes interval) {
  auto wait = std::chrono::duration_cast<std::chrono::minutes>(kFirstRetry);
  for (int i = 1; i < failures && wait < interval; ++i) wait *= 2;
  return std::min(wait, interval);
}

std::optional<std::chrono::seconds> ParseTestInterval(std::string_view text) {
  constexpr int64_t kLongest = 24 * 60 * 60;
  if (text.empty() || text.size() > 6) return std::nullopt;
  int64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds < 1 || seconds > kLongest) return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::string_view StateName(BackgroundState state) {
  switch (state) {
    case BackgroundState::kIdle:
      return "idle";
    case BackgroundState::kRunning:
      return "running";
    case BackgroundState::kFailed:
      return "failed";
    case BackgroundState::kPaused:
      return "paused";
    case BackgroundState::kOff:
      break;
  }
  return "off";
}

void to_json(Json& j, const BackgroundStatus& v) {
  j = Json{{"State", StateName(v.State)},
           {"Paused", v.Paused},
           {"NextRun", v.NextRun},
           {"LastError", v.LastError},
           {"Scheduling", v.Scheduling}};
}

struct BackgroundSync::Impl {
  Impl(Sync& sync, const settings::Settings& settings, std::shared_ptr<ScheduleClock> clock,
       std::optional<std::chrono::seconds> test_interval)
      : sync(sync), settings(settings), clock(std::move(clock)), test_interval(test_interval) {}

  Sync& sync;
  const settings::Settings& settings;
  std::shared_ptr<ScheduleClock> clock;
  const std::optional<std::chrono::seconds> test_interval;
  std::atomic<core::Context*> ctx{nullptr};

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  bool started = false;
  bool stopping = false;
  bool paused = false;
  // Whether a run is under way, ours or the user's, and whether the one under way is ours.
  bool running = false;
  bool ours_running = false;
  // When background sync was (last) switched on: the first run is due then.
  std::optional<TimePoint> on_since;
  // When the last sync that went well ended: the next is due an interval later.
  std::optional<TimePoint> last_success;
  // Failed runs of ours in a row, and when the next try is due.
  int failures = 0;
  std::optional<TimePoint> retry_at;
  std::string last_error;
  bool failure_notified = false;
  // What the observers last heard.
  std::optional<BackgroundStatus> told;
  std::vector<Observer> observers;

  // Calls to make once the lock is let go.
  struct Outbox {
    std::optional<BackgroundStatus> status;
    std::optional<BackgroundNotice> notice;
  };

  std::chrono::seconds Interval(const settings::Values& values) const {
    if (test_interval) return *test_interval;
    return std::chrono::minutes(settings::ClampSyncInterval(values.SyncInterval));
  }
  std::chrono::seconds Retry(const settings::Values& values) const {
    const std::chrono::seconds interval = Interval(values);
    return std::min<std::chrono::seconds>(
        RetryWait(failures, std::chrono::ceil<std::chrono::minutes>(interval)), interval);
  }

  // When the next run of ours is due; nullopt when none is planned (off, paused, running).
  std::optional<TimePoint> DueLocked(const settings::Values& values) const {
    if (!started || !values.BackgroundSync || paused || running) return std::nullopt;
    if (retry_at) return retry_at;
    if (last_success) return *last_success + Interval(values);
    return on_since;
  }

  BackgroundStatus StatusLocked(const settings::Values& values) const {
    BackgroundStatus status;
    status.Paused = paused;
    status.LastError = last_error;
    status.Scheduling = started;
    if (!started || !values.BackgroundSync) {
      status.State = BackgroundState::kOff;
    } else if (running) {
      status.State = BackgroundState::kRunning;
    } else if (paused) {
      status.State = BackgroundState::kPaused;
    } else if (!last_error.empty()) {
      status.State = BackgroundState::kFailed;
    } else {
      status.State = BackgroundState::kIdle;
    }
    if (auto due = DueLocked(values)) {
      auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*due - clock->Now());
      status.NextRun = clock->UnixNow() + std::max<int64_t>(0, ahead.count());
    }
    return status;
  }

  // Records what the observers must hear, when it changed.
  void TellLocked(Outbox& out, const settings::Values& values) {
    BackgroundStatus status = StatusLocked(values);
    if (told && *told == status) return;
    told = status;
    out.status = status;
  }

  void Deliver(const Outbox& out) {
    if (!out.status && !out.notice) return;
    std::vector<Observer> copy;
    {
      std::lock_guard lock(mutex);
      copy = observers;
    }
    for (const auto& observer : copy) {
      if (out.status && observer.state_changed) observer.state_changed(out.status->State);
      if (out.notice && observer.notify) observer.notify(*out.notice);
    }
    if (out.status) {
      if (core::Context* context = ctx.load(std::memory_order_acquire)) {
        context->Emit("background:state", Json(*out.status));
      }
    }
  }

  void RunStarted() {
    Outbox out;
    {
      std::lock_guard lock(mutex);
      running = true;
      TellLocked(out, settings.Get());
    }
    Deliver(out);
  }

  void RunEnded(bool synced) {
    Outbox out;
    const settings::Values values = settings.Get();
    // Read before the lock: the store and the process record have locks of their own.
    std::optional<RunSummary> summary;
    bool ours = false;
    bool scheduling = false;
    {
      std::lock_guard lock(mutex);
      ours = ours_running;
      scheduling = started;
    }
    // Outside the desktop program nobody is told; the outcome is not read.
    if (synced && scheduling) summary = Summarize(sync);
    {
      std::lock_guard lock(mutex);
      running = false;
      ours_running = false;
      const TimePoint now = clock->Now();
      if (summary && summary->succeeded) {
        // Any sync that went well, the user's too, brings the library up to date.
        last_success = now;
        retry_at.reset();
        failures = 0;
        last_error.clear();
        failure_notified = false;
        if (ours && values.Notifications && started) {
          if (std::string changes = DescribeChanges(*summary); !changes.empty()) {
            out.notice = BackgroundNotice{"zandrel", changes, false, "/liveries"};
          }
        }
      } else if (summary && summary->canceled) {
        // Cancelled by the user: not a failure, and not again right away.
        last_success = now;
        retry_at.reset();
      } else if (summary && ours) {
        ++failures;
        retry_at = now + Retry(values);
        last_error = summary->error;
        if (!failure_notified && values.Notifications && started) {
          failure_notified = true;
          out.notice = BackgroundNotice{
              "zandrel", fmt::format("Background sync failed: {}", last_error), true, "/liveries"};
        }
      }
      TellLocked(out, values);
    }
    wake.notify_all();
    Deliver(out);
  }

  TimePoint Poll() {
    Outbox out;
    TimePoint next;
    bool start = false;
    const settings::Values values = settings.Get();
    {
      std::lock_guard lock(mutex);
      const TimePoint now = clock->Now();
      if (!values.BackgroundSync) {
        on_since.reset();
      } else if (!on_since) {
        on_since = now;
      }
      auto due = DueLocked(values);
      if (due && *due <= now) {
        // Marked before the run starts, so that its start is told as ours.
        ours_running = true;
        start = true;
      }
      next = due && *due > now ? std::min(*due, now + kLookAgain) : now + kLookAgain;
      if (!start) TellLocked(out, values);
    }
    Deliver(out);
    if (start && !sync.StartSync(true)) {
      // Someone else's run began first; its end wakes the schedule.
      std::lock_guard lock(mutex);
      ours_running = false;
    }
    return next;
  }

  void Loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      lock.unlock();
      TimePoint next = Poll();
      lock.lock();
      if (stopping) break;
      // The schedule's clock is the steady clock outside tests.
      wake.wait_for(lock, std::max(next - clock->Now(), std::chrono::steady_clock::duration(1s)));
    }
  }
};

BackgroundSync::BackgroundSync(Sync& sync, const settings::Settings& settings,
                               std::shared_ptr<ScheduleClock> clock,
                               std::optional<std::chrono::seconds> test_interval)
    : impl_(std::make_unique<Impl>(sync, settings,
                                   clock ? std::move(clock) : std::make_shared<SteadyClock>(),
                                   test_interval)) {
  Impl* impl = impl_.get();
  sync.AddRunObserver({.started = [impl](bool) { impl->RunStarted(); },
                       .ended = [impl](bool synced) { impl->RunEnded(synced); }});
}

BackgroundSync::~BackgroundSync() { Stop(); }

void BackgroundSync::OnStartup(core::Context* ctx) {
  impl_->ctx.store(ctx, std::memory_order_release);
}

void BackgroundSync::Start(bool own_thread) {
  Impl::Outbox out;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started) return;
    impl_->started = true;
    impl_->stopping = false;
    // A page that asked before now learns that this program keeps the schedule.
    impl_->TellLocked(out, impl_->settings.Get());
  }
  impl_->Deliver(out);
  if (own_thread) impl_->thread = std::thread([impl = impl_.get()] { impl->Loop(); });
}

void BackgroundSync::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->started = false;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Nothing more goes to a page whose context may be about to go.
  impl_->ctx.store(nullptr, std::memory_order_release);
}

bool BackgroundSync::Enabled() const { return impl_->settings.Get().BackgroundSync; }

void BackgroundSync::SyncNow() {
  // Asked for from the tray, perhaps with no window open: its outcome is told like a
  // scheduled run's.
  {
    std::lock_guard lock(impl_->mutex);
    impl_->ours_running = true;
  }
  if (!impl_->sync.StartSync(true)) {
    std::lock_guard lock(impl_->mutex);
    impl_->ours_running = false;
  }
}

void BackgroundSync::SetPaused(bool paused) {
  Impl::Outbox out;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->paused = paused;
    impl_->TellLocked(out, impl_->settings.Get());
  }
  impl_->wake.notify_all();
  impl_->Deliver(out);
}

bool BackgroundSync::Paused() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->paused;
}

BackgroundState BackgroundSync::State() const { return Status().State; }

BackgroundStatus BackgroundSync::Status() const {
  const settings::Values values = impl_->settings.Get();
  std::lock_guard lock(impl_->mutex);
  return impl_->StatusLocked(values);
}

ScheduleClock::TimePoint BackgroundSync::Poll() { return impl_->Poll(); }

void BackgroundSync::AddObserver(Observer observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observers.push_back(std::move(observer));
}

BackgroundStatus BackgroundBindings::GetBackgroundState() { return background_->Status(); }

BackgroundStatus BackgroundBindings::SetBackgroundPaused(bool paused) {
  background_->SetPaused(paused);
  return background_->Status();
}

}  // namespace zandrel::sync
