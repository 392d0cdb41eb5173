/*
 * Checks the schedule that syncs in the background: when a run falls due, how failures are
 * retried, and what the user is told. Small table tests cover the wording, the retry wait and the
 * parsing of a test interval. The others build a BackgroundSync over a sync service and a fake
 * server, and move time by hand through a fake clock. Except for the last test, which leaves the
 * polling to the schedule's own thread, a test calls Start(false), advances the clock, polls,
 * waits for the run to end, and then compares states, notices and the number of server requests.
 */
#include "sync/background.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "support/sync_service_fixture.h"

namespace zandrel::sync {
namespace {

using namespace std::chrono_literals;
using testing::MakeLivery;

TEST(DescribeChangesTest, SaysWhatCameAndFromWhere) {
  struct Case {
    int64_t created, updated;
    std::vector<std::string> collections;
    std::string text;
  };
  // Only the first collection is named and the others are counted, so three collections read "A
  // and 2 more". The comma before "from" appears only when new and updated liveries are both told.
  // No changes give an empty text even though a collection is listed.
  const Case cases[] = {
      {0, 0, {"GT Club"}, ""},
      {1, 0, {"GT Club"}, "1 new livery from GT Club"},
      {3, 1, {"GT Club", "Endurance"}, "3 new liveries, 1 updated, from GT Club and 1 more"},
      {0, 1, {"GT Club"}, "1 livery updated from GT Club"},
      {0, 4, {"A", "B", "C"}, "4 liveries updated from A and 2 more"},
      {2, 0, {}, "2 new liveries"},
  };
  for (const auto& c : cases) {
    RunSummary summary{.succeeded = true,
                       .created = c.created,
                       .updated = c.updated,
                       .collections = c.collections};
    EXPECT_EQ(DescribeChanges(summary), c.text) << c.created << "/" << c.updated;
  }
}

TEST(RetryWaitTest, GrowsFromTwoMinutesUpToTheInterval) {
  // The wait is two to the power of the failures, in minutes, capped at the interval: 5 failures
  // give 32, 6 would give 64 and are cut to 60. The 40 checks that a long row of failures still
  // ends at the cap.
  const std::pair<int, int> cases[] = {{1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 60}, {40, 60}};
  for (auto [failures, minutes] : cases) {
    EXPECT_EQ(RetryWait(failures, 60min), std::chrono::minutes(minutes)) << failures;
  }
  EXPECT_EQ(RetryWait(3, 15min), 8min);
  EXPECT_EQ(RetryWait(4, 15min), 15min);
}

// Both times come from the one field, so they cannot drift apart. It starts at the zero time
// point, which makes UnixNow() exactly kUnixStart until a test advances it; expected NextRun
// values are therefore kUnixStart plus the seconds advanced and the wait.
class FakeClock final : public ScheduleClock {
 public:
  TimePoint Now() override { return now; }
  int64_t UnixNow() override {
    return kUnixStart + std::chrono::duration_cast<std::chrono::seconds>(now - TimePoint{}).count();
  }
  static constexpr int64_t kUnixStart = 1'800'000'000;
  TimePoint now{};
};

class BackgroundSyncTest : public ::testing::Test, public testing::SyncServiceFixture {
 protected:
  // Without a test interval the schedule follows the interval in the settings; ShortIntervalTest
  // passes one instead.
  explicit BackgroundSyncTest(std::optional<std::chrono::seconds> test_interval = std::nullopt) {
    clock = std::make_shared<FakeClock>();
    background = std::make_unique<BackgroundSync>(*sync, settings, clock, test_interval);
    background->AddObserver(
        {.state_changed = [this](BackgroundState s) { states.push_back(s); },
         .notify = [this](const BackgroundNotice& n) { notices.push_back(n); }});
    // Registered after the schedule's own observer, so it hears of a run's end after the
    // schedule has taken it in.
    sync->AddRunObserver({.ended = [this](bool) {
      std::lock_guard lock(mutex);
      ++runs_ended;
      ended.notify_all();
    }});
    // One followed collection with one livery, so the first successful run of each test has
    // exactly one new livery to report.
    api::Collection club;
    club.Id = 1;
    club.Title = "GT Club";
    server.SetFollowedCollections(Json::array({club}));
    SetLiveries({MakeLivery(1, "one", {Served("decals.png", "v1")})});
    SetBackground(true);
  }
  // The observers write to members declared after the schedule, which are destroyed before it, so
  // the schedule has to be stopped while they still exist.
  ~BackgroundSyncTest() override { background->Stop(); }

  void SetLiveries(const std::vector<api::Livery>& liveries) {
    server.SetCollectionLiveries(1, Json(liveries));
  }
  // Sets all three values on each call: leaving out the last two puts the interval back to 60
  // minutes and notifications back on. The other settings are kept.
  void SetBackground(bool on, int interval = 60, bool notifications = true) {
    settings::Values values = settings.Get();
    values.BackgroundSync = on;
    values.SyncInterval = interval;
    values.Notifications = notifications;
    settings.Update(values);
  }
  // A run asks for the followed collections once, failed runs included, so this counts the runs
  // that reached the server.
  size_t Loads() { return server.Requests("/api/livery-collections/followed").size(); }

  // Polls; when that started a run, waits until the schedule has heard of its end. True when
  // a run was started.
  bool PollAndFinish() {
    // Taken before the poll, because a short run may be over by the time Poll() returns.
    size_t before = 0;
    {
      std::lock_guard lock(mutex);
      before = runs_ended;
    }
    background->Poll();
    // An idle service means either that no run was started or that it has already ended; the count
    // tells the two apart.
    if (!sync->IsRunning()) {
      std::lock_guard lock(mutex);
      if (runs_ended == before) return false;
    }
    {
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return runs_ended > before; });
    }
    sync->WaitForRun();
    return true;
  }
  void Advance(std::chrono::seconds by) { clock->now += by; }

  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<BackgroundSync> background;
  std::vector<BackgroundState> states;
  std::vector<BackgroundNotice> notices;
  std::mutex mutex;
  std::condition_variable ended;
  size_t runs_ended = 0;
};

TEST_F(BackgroundSyncTest, SyncsAtStartThenEveryIntervalAndTellsWhatCame) {
  // Not started (the browser mode): nothing runs, the page hears "off".
  EXPECT_FALSE(PollAndFinish());
  EXPECT_EQ(background->Status().State, BackgroundState::kOff);
  EXPECT_FALSE(background->Status().Scheduling);
  EXPECT_EQ(Json(background->Status())["Scheduling"], false);

  // Started, the schedule says so at once, before its first run.
  background->Start(false);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), BackgroundState::kIdle);
  EXPECT_TRUE(background->Status().Scheduling);
  ASSERT_TRUE(PollAndFinish());
  EXPECT_TRUE(std::filesystem::exists(Liveries() / "one/decals.png"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "1 new livery from GT Club");
  EXPECT_EQ(notices[0].route, "/liveries");
  EXPECT_FALSE(notices[0].failure);
  BackgroundStatus status = background->Status();
  EXPECT_EQ(status.State, BackgroundState::kIdle);
  // No fake time passes during a run, so the next one is due exactly 3600 seconds after the start.
  EXPECT_EQ(status.NextRun, FakeClock::kUnixStart + 60 * 60);
  EXPECT_NE(std::find(states.begin(), states.end(), BackgroundState::kRunning), states.end());

  // Not due yet: nothing runs.
  Advance(59min);
  EXPECT_FALSE(PollAndFinish());
  EXPECT_EQ(Loads(), 1u);

  // Due, nothing changed: a run, no notification.
  Advance(1min);
  ASSERT_TRUE(PollAndFinish());
  EXPECT_EQ(Loads(), 2u);
  EXPECT_EQ(notices.size(), 1u);

  // A shorter interval counts from the last run at once.
  SetBackground(true, 15);
  // New bytes for "one" make it an update, and "two" is new. The last run was at minute 60, so
  // with the 15 minute interval the next is due at minute 75 instead of 120.
  SetLiveries({MakeLivery(1, "one", {Served("decals.png", "v2")}),
               MakeLivery(2, "two", {Served("two.png", "t")})});
  Advance(15min);
  ASSERT_TRUE(PollAndFinish());
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].body, "1 new livery, 1 updated, from GT Club");
}

TEST_F(BackgroundSyncTest, FailuresAreRetriedWithGrowingWaitsAndToldOnce) {
  server.SetReply("/api/livery-collections/followed", demo::Reply{.status = 500, .body = "down"});
  background->Start(false);
  ASSERT_TRUE(PollAndFinish());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].failure);
  EXPECT_EQ(notices[0].body.rfind("Background sync failed: ", 0), 0u) << notices[0].body;
  BackgroundStatus status = background->Status();
  EXPECT_EQ(status.State, BackgroundState::kFailed);
  EXPECT_FALSE(status.LastError.empty());
  EXPECT_EQ(status.NextRun, FakeClock::kUnixStart + 2 * 60);

  // Retried after 2 minutes, then 4: not before.
  Advance(1min);
  EXPECT_FALSE(PollAndFinish());
  Advance(1min);
  ASSERT_TRUE(PollAndFinish());
  Advance(3min);
  EXPECT_FALSE(PollAndFinish());
  Advance(1min);
  ASSERT_TRUE(PollAndFinish());
  // The runs came at minutes 0, 2 and 6. All three failed, yet only the first was announced.
  EXPECT_EQ(Loads(), 3u);
  EXPECT_EQ(notices.size(), 1u);

  // The service is back: the next try goes well, the failure is forgotten.
  server.ClearReply("/api/livery-collections/followed");
  // The third failure in a row waits 8 minutes.
  Advance(8min);
  ASSERT_TRUE(PollAndFinish());
  EXPECT_EQ(background->Status().State, BackgroundState::kIdle);
  EXPECT_EQ(background->Status().LastError, "");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].body, "1 new livery from GT Club");
}

TEST(ParseTestIntervalTest, TakesWholeSecondsUpToADay) {
  // Accepted are plain digits from 1 to 86400, leading zeros included. A sign, blank, unit or
  // fraction refuses the whole text, and so does a number too large for 64 bits.
  const std::pair<std::string_view, std::optional<std::chrono::seconds>> cases[] = {
      {"30", 30s},
      {"1", 1s},
      {"86400", 86400s},
      {"007", 7s},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"86401", std::nullopt},
      {"-5", std::nullopt},
      {"10s", std::nullopt},
      {" 10", std::nullopt},
      {"1.5", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"ten", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(ParseTestInterval(text), seconds) << text;
}

// The schedule with its interval shortened for a test: seconds instead of the settings' hour.
class ShortIntervalTest : public BackgroundSyncTest {
 protected:
  ShortIntervalTest() : BackgroundSyncTest(30s) {}
};

TEST_F(ShortIntervalTest, RunsEveryTestIntervalAndRetriesWithinIt) {
  background->Start(false);
  ASSERT_TRUE(PollAndFinish());
  EXPECT_EQ(background->Status().NextRun, FakeClock::kUnixStart + 30);
  Advance(29s);
  EXPECT_FALSE(PollAndFinish());
  Advance(1s);
  ASSERT_TRUE(PollAndFinish());
  EXPECT_EQ(Loads(), 2u);

  // A failed run is tried again within the interval, not two minutes later.
  server.SetReply("/api/livery-collections/followed", demo::Reply{.status = 500, .body = "down"});
  Advance(30s);
  ASSERT_TRUE(PollAndFinish());
  EXPECT_EQ(background->Status().State, BackgroundState::kFailed);
  // The runs were at 0, 30 and 60 seconds. The first retry wait of 2 minutes is cut to the 30
  // second interval, which gives 90.
  EXPECT_EQ(background->Status().NextRun, FakeClock::kUnixStart + 90);
  server.ClearReply("/api/livery-collections/followed");
  Advance(30s);
  ASSERT_TRUE(PollAndFinish());
  EXPECT_EQ(background->Status().State, BackgroundState::kIdle);
  EXPECT_EQ(Loads(), 4u);
}

TEST_F(BackgroundSyncTest, PausedOffOrBusyMeansNoRun) {
  background->Start(false);
  background->SetPaused(true);
  EXPECT_EQ(background->Status().State, BackgroundState::kPaused);
  // Zero stands for no run planned.
  EXPECT_EQ(background->Status().NextRun, 0);
  EXPECT_FALSE(PollAndFinish());
  EXPECT_EQ(Loads(), 0u);

  // Switched off, then resumed: still nothing.
  SetBackground(false);
  background->SetPaused(false);
  EXPECT_FALSE(PollAndFinish());
  EXPECT_EQ(background->Status().State, BackgroundState::kOff);
  EXPECT_EQ(Loads(), 0u);

  // The user's own run under way when a run is due: the schedule waits for it, and a run
  // that went well counts as the library brought up to date.
  SetBackground(true);
  api::Collection club;
  club.Id = 1;
  club.Title = "GT Club";
  // The delayed reply keeps the user's run going long enough for the poll below to meet it.
  server.SetReply("/api/livery-collections/followed",
                  demo::Reply{.body = Json::array({club}).dump(),
                              .header_delay = std::chrono::milliseconds(500)});
  ASSERT_TRUE(sync->StartSync(true));
  background->Poll();
  sync->WaitForRun();
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return runs_ended == 1; });
  }
  // One request in all: the poll started no second run beside the user's.
  EXPECT_EQ(Loads(), 1u);
  // The user's run is not announced.
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(background->Status().NextRun, FakeClock::kUnixStart + 60 * 60);
  EXPECT_FALSE(PollAndFinish());
}

TEST_F(BackgroundSyncTest, NotificationsCanBeSwitchedOff) {
  SetBackground(true, 60, false);
  background->Start(false);
  ASSERT_TRUE(PollAndFinish());
  EXPECT_TRUE(std::filesystem::exists(Liveries() / "one/decals.png"));
  EXPECT_TRUE(notices.empty());
}

TEST_F(BackgroundSyncTest, TheScheduleThreadRunsTheFirstSyncAtStart) {
  // Nobody polls here, so the run can only come from the schedule's own thread. The fake clock
  // stands still, hence no second run falls due; the 30 seconds are real time.
  background->Start();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(ended.wait_for(lock, 30s, [&] { return runs_ended == 1; }));
  // The run observer takes this mutex too, so it is released before Stop() to keep a callback from
  // blocking on it.
  lock.unlock();
  background->Stop();
  EXPECT_TRUE(std::filesystem::exists(Liveries() / "one/decals.png"));
}

}  // namespace
}  // namespace zandrel::sync
