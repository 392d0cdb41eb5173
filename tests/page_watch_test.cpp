/*
 * Checks when a watch over the number of open page streams reports that the page is gone. The
 * report is due once the count has been above zero, falls to zero and stays there for the grace
 * time given to the constructor.
 */
#include "shell/page_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zandrel::shell {
namespace {

using namespace std::chrono_literals;

struct Gone {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;

  void operator()() {
    std::lock_guard lock(mutex);
    ++calls;
    changed.notify_all();
  }
  bool WaitForCall() {
    std::unique_lock lock(mutex);
    // The predicate also catches a call made before the wait began. The 30 seconds only limit how
    // long a failing test hangs.
    return changed.wait_for(lock, 30s, [&] { return calls > 0; });
  }
  int Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

TEST(PageWatch, GoneOnceTheLastStreamStaysClosed) {
  Gone gone;
  PageWatch watch(50ms, [&] { gone(); });
  watch.StreamsChanged(1);
  watch.StreamsChanged(2);
  watch.StreamsChanged(1);
  watch.StreamsChanged(0);
  EXPECT_TRUE(gone.WaitForCall());
  watch.Stop();
  EXPECT_EQ(gone.Calls(), 1);
}

TEST(PageWatch, NothingBeforeTheFirstStreamNorWhileAReloadComesBack) {
  Gone gone;
  {
    // Before any page has come, no count means "gone".
    PageWatch watch(50ms, [&] { gone(); });
    watch.StreamsChanged(0);
    std::this_thread::sleep_for(300ms);
    watch.Stop();
  }
  {
    // A reload closes the stream and opens the next well within the grace.
    PageWatch watch(1h, [&] { gone(); });
    watch.StreamsChanged(1);
    watch.StreamsChanged(0);
    watch.StreamsChanged(1);
    // With a grace of one hour, a slow machine cannot turn the short reload into a real end.
    std::this_thread::sleep_for(100ms);
    watch.Stop();
  }
  EXPECT_EQ(gone.Calls(), 0);
}

TEST(PageWatch, StopEndsAWaitingWatchWithoutTheCall) {
  Gone gone;
  PageWatch watch(1h, [&] { gone(); });
  watch.StreamsChanged(1);
  watch.StreamsChanged(0);
  watch.Stop();
  // Stop has to cut the hour's wait short, and a second Stop must do no harm.
  watch.Stop();
  EXPECT_EQ(gone.Calls(), 0);
}

}  // namespace
}  // namespace zandrel::shell
