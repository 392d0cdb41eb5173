/*
 * Checks how ProcessManager keeps one progress record, announces its changes as "process:put"
 * events and reacts to a cancel. The tests compare the record the manager returns with the one
 * decoded from the last event. A cancel travels through a CancelQueue: the sender blocks in Send
 * on a thread of its own until the manager's next check takes the request, which also ends the
 * record. Each run gets its own queue through SetCancelChan.
 */
#include "sync/process.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/sync_fixtures.h"

namespace zandrel::sync {
namespace {

using testing::RecordingFrontend;

class ProcessManagerTest : public ::testing::Test {
 protected:
  // The records carried by the "process:put" events so far.
  std::vector<CurrentProcess> Puts() const {
    std::vector<CurrentProcess> puts;
    for (const auto& e : frontend_.Events("process:put")) {
      EXPECT_EQ(e.args.size(), 1u);
      puts.push_back(json_util::Decode<CurrentProcess>(e.args[0]).value());
    }
    return puts;
  }

  // Declared before the manager, which takes its context on construction: members are built in
  // this order and destroyed in reverse, so the context outlives the manager.
  RecordingFrontend frontend_;
  ProcessManager pm_{frontend_.ctx()};
};

// Without anyone to hear "process:put" no record is sent, and the record is kept all the same.
TEST(ProcessManagerHearingTest, AnUnheardRecordIsKeptButNotSent) {
  // Hears answers false for every name, while Emit notes whatever is sent regardless, so an empty
  // list proves that nothing was emitted.
  class Deaf final : public core::Context {
   public:
    void Emit(std::string_view name, std::optional<Json>) override { sent.emplace_back(name); }
    bool Hears(std::string_view) const override { return false; }
    void Log(core::LogLevel, std::string_view) override {}
    std::vector<std::string> sent;
  };
  Deaf ctx;
  ProcessManager pm(&ctx);
  pm.StartProcess("SyncLiveries", "Checking liveries…", 2);
  pm.ProceedWithMessage("Evaluated one.");
  EXPECT_TRUE(ctx.sent.empty());
  CurrentProcess p = pm.GetCurrentProcess();
  EXPECT_EQ(p.Message, "Evaluated one.");
  EXPECT_EQ(p.Current, 1);
  EXPECT_TRUE(p.Running);
}

TEST_F(ProcessManagerTest, StartsAllZero) {
  // Comparing the dumped text pins the field names and their order as well as the values.
  EXPECT_EQ(Json(pm_.GetCurrentProcess()).dump(),
            R"({"Id":"","Message":"","Running":false,"Current":0,"Total":0,"Succeeded":false,)"
            R"("Canceled":false,"Error":"","Problems":0,"CheckOnly":false})");
  EXPECT_FALSE(pm_.IsRunning());
  EXPECT_FALSE(pm_.WasCancelled());  // no queue yet
  EXPECT_TRUE(frontend_.Events().empty());
}

// The steps share one manager, so each expected record builds on the step before it and their
// order matters. Proceed, for example, takes the count from 0 to 1, the next step to 2 and the one
// after to 3, past the total of 2. Fields left out of an expected record keep their defaults.
TEST_F(ProcessManagerTest, EveryChangeSendsTheWholeRecordOnce) {
  struct Step {
    const char* name;
    std::function<void(ProcessManager&)> apply;
    CurrentProcess want;
  };
  const Step steps[] = {
      {"start",
       [](auto& pm) { pm.StartProcess("syncLiveries", "Scan ...", 2); },
       {"syncLiveries", "Scan ...", true, 0, 2, false, false, ""}},
      {"message",
       [](auto& pm) { pm.UpdateMessage("Parsing A ..."); },
       {"syncLiveries", "Parsing A ...", true, 0, 2, false, false, ""}},
      {"proceed",
       [](auto& pm) { pm.Proceed(); },
       {"syncLiveries", "Parsing A ...", true, 1, 2, false, false, ""}},
      {"proceed with message",
       [](auto& pm) { pm.ProceedWithMessage("Evaluated b."); },
       {"syncLiveries", "Evaluated b.", true, 2, 2, false, false, ""}},
      // Totals are not checked.
      {"proceed past total",
       [](auto& pm) { pm.Proceed(); },
       {"syncLiveries", "Evaluated b.", true, 3, 2, false, false, ""}},
      {"errored keeps the count",
       [](auto& pm) { pm.Errored(Error{"boom"}, "Failed."); },
       {"syncLiveries", "Failed.", false, 3, 2, false, false, "boom"}},
      {"cancelled keeps the message and clears the error",
       [](auto& pm) { pm.Canceled(); },
       {"syncLiveries", "Failed.", false, 3, 2, false, true, ""}},
      {"start clears everything",
       [](auto& pm) { pm.StartProcess("SyncLiveries", "Eval ...", 5); },
       {"SyncLiveries", "Eval ...", true, 0, 5, false, false, ""}},
      {"succeeded",
       [](auto& pm) { pm.Succeeded("Evaluation complete."); },
       {"SyncLiveries", "Evaluation complete.", false, 0, 5, true, false, ""}},
      // An ended record still changes.
      {"succeeded again",
       [](auto& pm) { pm.Succeeded("All items already up to date."); },
       {"SyncLiveries", "All items already up to date.", false, 0, 5, true, false, ""}},
  };
  size_t puts = 0;
  for (const auto& step : steps) {
    step.apply(pm_);
    EXPECT_EQ(pm_.GetCurrentProcess(), step.want) << step.name;
    EXPECT_EQ(pm_.IsRunning(), step.want.Running) << step.name;
    auto sent = Puts();
    // The expected count grows by one a step, so both a missing event and a doubled one fail here.
    ASSERT_EQ(sent.size(), ++puts) << step.name;
    EXPECT_EQ(sent.back(), step.want) << step.name;
  }
}

TEST_F(ProcessManagerTest, ACancelRequestIsTakenByOneCheck) {
  auto queue = std::make_shared<CancelQueue>();
  pm_.SetCancelChan(queue);
  pm_.StartProcess("SyncLiveries", "Evaluating a ...", 3);
  EXPECT_FALSE(pm_.WasCancelled());

  // Send blocks until the request is taken, so calling it on this thread would never reach the
  // check that takes it.
  auto sent = std::async(std::launch::async, [&] { return queue->Send(); });
  // The sender waits until a check takes the request.
  while (!pm_.WasCancelled()) std::this_thread::yield();
  EXPECT_TRUE(sent.get());
  // Taking the request ends the run: Running turns false and Canceled true, while the message and
  // the counts stay.
  CurrentProcess want{"SyncLiveries", "Evaluating a ...", false, 0, 3, false, true, ""};
  EXPECT_EQ(pm_.GetCurrentProcess(), want);
  // Counted after the cancel, so an event sent by a later check would show as a higher number.
  size_t puts = Puts().size();
  EXPECT_EQ(Puts().back(), want);

  // Later checks of the same run answer true and change nothing.
  EXPECT_TRUE(pm_.WasCancelled());
  EXPECT_TRUE(pm_.WasCancelled());
  EXPECT_EQ(Puts().size(), puts);

  // The next run starts uncancelled.
  pm_.SetCancelChan(std::make_shared<CancelQueue>());
  // Setting a fresh queue is enough to drop the earlier answer; no StartProcess is needed first.
  EXPECT_FALSE(pm_.WasCancelled());
}

// A step begins only while no request waits: its message shows when it goes on, and the
// record keeps the last one when a request stops it.
TEST_F(ProcessManagerTest, AStepBeginsOnlyWithoutACancel) {
  auto queue = std::make_shared<CancelQueue>();
  pm_.SetCancelChan(queue);
  pm_.StartProcess("SyncLiveries", "Syncing liveries…", 2);
  EXPECT_TRUE(pm_.ContinueWithMessage("Syncing a…"));
  EXPECT_EQ(pm_.GetCurrentProcess().Message, "Syncing a…");
  EXPECT_EQ(Puts().back().Message, "Syncing a…");

  // The step below checks only once, without polling, so it relies on the request already waiting
  // when SendCancel returns.
  std::future<bool> sent = testing::SendCancel(*queue);
  EXPECT_FALSE(pm_.ContinueWithMessage("Syncing b…"));
  EXPECT_TRUE(sent.get());
  CurrentProcess record = pm_.GetCurrentProcess();
  EXPECT_EQ(record.Message, "Syncing a…");
  EXPECT_TRUE(record.Canceled);
  EXPECT_FALSE(record.Running);
  // The request is already used up, so this false comes from the remembered cancel, and neither
  // the message nor an event may follow.
  EXPECT_FALSE(pm_.ContinueWithMessage("Syncing c…"));
  EXPECT_EQ(Puts().back(), record);
}

TEST(CancelQueueTest, ClosingReleasesWaitingSendersAndRefusesLaterOnes) {
  CancelQueue queue;
  auto waiting = std::async(std::launch::async, [&] { return queue.Send(); });
  // Close may come before or after the other thread reaches Send; the sender gets false either
  // way.
  queue.Close();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(queue.Send());
  // A closed queue answers differently from one that is merely empty, which gives kNone.
  EXPECT_EQ(queue.TryTake(), CancelQueue::Taken::kClosed);
}

TEST(CancelQueueTest, EachRequestIsTakenOnce) {
  CancelQueue queue;
  EXPECT_EQ(queue.TryTake(), CancelQueue::Taken::kNone);
  auto first = std::async(std::launch::async, [&] { return queue.Send(); });
  auto second = std::async(std::launch::async, [&] { return queue.Send(); });
  // Counts requests and not polls: a TryTake that finds nothing yet adds 0, so the loop goes on
  // until both senders have been served.
  int taken = 0;
  while (taken < 2) taken += queue.TryTake() == CancelQueue::Taken::kRequest;
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // Two sends and two takes leave nothing behind; a request handed out twice would show up here or
  // leave a sender waiting.
  EXPECT_EQ(queue.TryTake(), CancelQueue::Taken::kNone);
}

}  // namespace
}  // namespace zandrel::sync
