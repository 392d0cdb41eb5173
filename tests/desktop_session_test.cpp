#include "shell/desktop_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/sync_service_fixture.h"

namespace zandrel::shell {
namespace {

using namespace std::chrono_literals;
using platform::TrayLook;
using sync::BackgroundState;
using testing::MakeLivery;

TEST(TrayViewOfTest, EachScheduleStateHasItsLookAndPauseItem) {
  struct Case {
    BackgroundState state;
    bool paused;
    TrayView view;
  };
  const Case cases[] = {
      {BackgroundState::kIdle, false, {TrayLook::kIdle, false, true}},
      {BackgroundState::kRunning, false, {TrayLook::kRunning, false, true}},
      // A run asked for while paused: the run shows, and so does the pause.
      {BackgroundState::kRunning, true, {TrayLook::kRunning, true, true}},
      {BackgroundState::kFailed, false, {TrayLook::kFailed, false, true}},
      {BackgroundState::kPaused, true, {TrayLook::kPaused, true, true}},
      // Off in the settings: nothing to pause, but a pause still on can be lifted.
      {BackgroundState::kOff, false, {TrayLook::kOff, false, false}},
      {BackgroundState::kOff, true, {TrayLook::kOff, true, true}},
  };
  for (const auto& c : cases) {
    TrayView view = TrayViewOf(c.state, c.paused);
    EXPECT_EQ(view, c.view) << sync::StateName(c.state) << " paused " << c.paused << ": look "
                            << static_cast<int>(view.look) << ", paused " << view.paused
                            << ", pause item " << view.pause_enabled;
  }
}

// A tray that writes down what it was told (from the schedule's threads).
class FakeTray final : public TrayHost {
 public:
  void ShowTray(const TrayView& view) override {
    std::lock_guard lock(mutex_);
    views_.push_back(view);
  }
  void Notify(const sync::BackgroundNotice& notice) override {
    std::lock_guard lock(mutex_);
    notices_.push_back(notice);
  }
  bool TrayShown() override { return shown; }

  std::vector<TrayView> Views() {
    std::lock_guard lock(mutex_);
    return views_;
  }
  std::vector<sync::BackgroundNotice> Notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

  bool shown = true;

 private:
  std::mutex mutex_;
  std::vector<TrayView> views_;
  std::vector<sync::BackgroundNotice> notices_;
};

class FakeWindow final : public WindowHost {
 public:
  void OpenWindow(const std::string& route) override { opened.push_back(route); }
  void Quit() override { ++quits; }

  std::vector<std::string> opened;
  int quits = 0;
};

class DesktopSessionTest : public ::testing::Test, public testing::SyncServiceFixture {
 protected:
  DesktopSessionTest() {
    background = std::make_unique<sync::BackgroundSync>(*sync, settings);
    session = std::make_unique<DesktopSession>(*background);
    // Registered after the schedule's own observer: it hears of a run's end once the
    // schedule has told the session.
    sync->AddRunObserver({.ended = [this](bool) {
      std::lock_guard lock(mutex);
      ++runs_ended;
      ended.notify_all();
    }});
    api::Collection club;
    club.Id = 1;
    club.Title = "GT Club";
    server.SetFollowedCollections(Json::array({club}));
    server.SetCollectionLiveries(
        1, Json(std::vector<api::Livery>{MakeLivery(1, "one", {Served("decals.png", "v1")})}));
    SetBackground(true);
  }
  ~DesktopSessionTest() override {
    background->Stop();
    session.reset();
  }

  void SetBackground(bool on) {
    settings::Values values = settings.Get();
    values.BackgroundSync = on;
    values.Notifications = true;
    settings.Update(values);
  }
  // Waits until `count` runs have ended, the schedule has taken each in, and the sync service
  // can start the next.
  void WaitForRuns(size_t count) {
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(ended.wait_for(lock, 60s, [&] { return runs_ended >= count; }));
    }
    sync->WaitForRun();
  }

  std::unique_ptr<sync::BackgroundSync> background;
  std::unique_ptr<DesktopSession> session;
  FakeTray tray;
  FakeWindow window;
  std::mutex mutex;
  std::condition_variable ended;
  size_t runs_ended = 0;
};

TEST_F(DesktopSessionTest, TheSchedulesRunsReachTheTrayAsLooksAndNotices) {
  // Attached before the schedule starts: the tray shows at once that nothing is scheduled.
  session->Attach(tray, window);
  ASSERT_EQ(tray.Views().size(), 1u);
  EXPECT_EQ(tray.Views()[0], (TrayView{TrayLook::kOff, false, false}));

  // The first run at start: shown while it runs, then idle, and told.
  session->StartSchedule();
  WaitForRuns(1);
  auto views = tray.Views();
  EXPECT_NE(std::find(views.begin(), views.end(), TrayView{TrayLook::kRunning, false, true}),
            views.end());
  EXPECT_EQ(views.back(), (TrayView{TrayLook::kIdle, false, true}));
  auto notices = tray.Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "1 new livery from GT Club");
  EXPECT_EQ(notices[0].route, "/liveries");
  EXPECT_FALSE(notices[0].failure);

  // "Sync now" with the service down: the failure shows and is told.
  server.SetReply("/api/livery-collections/followed", demo::Reply{.status = 500, .body = "down"});
  session->SyncNow();
  WaitForRuns(2);
  EXPECT_EQ(tray.Views().back(), (TrayView{TrayLook::kFailed, false, true}));
  notices = tray.Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[1].failure);

  // Detached (the tray is going): the next run's states and notices reach it no more.
  size_t views_before = tray.Views().size();
  server.ClearReply("/api/livery-collections/followed");
  session->Detach();
  session->SyncNow();
  WaitForRuns(3);
  EXPECT_EQ(tray.Views().size(), views_before);
  EXPECT_EQ(tray.Notices().size(), 2u);
  EXPECT_EQ(background->State(), BackgroundState::kIdle);
}

TEST_F(DesktopSessionTest, TheMenuDrivesTheScheduleAndTheWindow) {
  background->Start(/*own_thread=*/false);
  session->Attach(tray, window);

  session->Open();
  session->Open("/liveries");
  EXPECT_EQ(window.opened, (std::vector<std::string>{"", "/liveries"}));

  session->SetPaused(true);
  EXPECT_TRUE(background->Paused());
  EXPECT_TRUE(session->Paused());
  EXPECT_EQ(session->View(), (TrayView{TrayLook::kPaused, true, true}));
  session->SetPaused(false);
  EXPECT_FALSE(background->Paused());
  EXPECT_EQ(session->View().look, TrayLook::kIdle);

  session->SyncNow();
  WaitForRuns(1);
  EXPECT_EQ(server.Requests("/api/livery-collections/followed").size(), 1u);

  session->Quit();
  EXPECT_EQ(window.quits, 1);

  // Detached (the window host is going): nothing reaches it.
  session->Detach();
  session->Open();
  session->Quit();
  EXPECT_EQ(window.opened.size(), 2u);
  EXPECT_EQ(window.quits, 1);
}

TEST_F(DesktopSessionTest, ClosingTheWindowStaysInTheTrayOnlyWithBackgroundSyncAndASeenIcon) {
  struct Case {
    bool background_on;
    bool attached;
    bool icon_seen;
    WindowClosedOutcome outcome;
  };
  const Case cases[] = {
      {true, true, true, WindowClosedOutcome::kStayInTray},
      {true, true, false, WindowClosedOutcome::kEndUnseen},
      {true, false, true, WindowClosedOutcome::kEndUnseen},
      {false, true, true, WindowClosedOutcome::kEnd},
      {false, true, false, WindowClosedOutcome::kEnd},
  };
  for (const auto& c : cases) {
    SetBackground(c.background_on);
    tray.shown = c.icon_seen;
    if (c.attached) {
      session->Attach(tray, window);
    } else {
      session->Detach();
    }
    EXPECT_EQ(session->WhenWindowCloses(), c.outcome)
        << "background " << c.background_on << ", attached " << c.attached << ", icon seen "
        << c.icon_seen;
  }
}

}  // namespace
}  // namespace zandrel::shell
