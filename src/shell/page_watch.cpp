/*
 * One thread sleeps on a condition variable over the stream count, waits out the grace once that
 * count is back at zero, then makes the callback at most once and ends.
 */
#include "shell/page_watch.h"

namespace zandrel::shell {

PageWatch::PageWatch(std::chrono::milliseconds grace, std::function<void()> on_gone)
    : grace_(grace), on_gone_(std::move(on_gone)) {
  thread_ = std::thread([this] { Watch(); });
}

PageWatch::~PageWatch() { Stop(); }

void PageWatch::StreamsChanged(size_t open) {
  {
    std::lock_guard lock(mutex_);
    open_ = open;
    if (open > 0) seen_ = true;
  }
  changed_.notify_all();
}

void PageWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // When on_gone_ calls Stop, this is the watch thread itself, which cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PageWatch::Watch() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (seen_ && open_ == 0); });
    if (stopping_) return;
    // No page now: gone unless one comes back within the grace.
    if (changed_.wait_for(lock, grace_, [&] { return stopping_ || open_ > 0; })) {
      if (stopping_) return;
      continue;
    }
    // Unlocked so that on_gone_ can call StreamsChanged or Stop, which take the mutex.
    lock.unlock();
    on_gone_();
    return;
  }
}

}  // namespace zandrel::shell
