#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zandrel::shell {

// Tells when the window's page has gone for good, for a backend whose window is a browser
// of its own (which cannot tell us that it closed). The page holds an event stream open while
// it lives; a reload closes it and opens the next within a moment. So: once a first stream has
// been open, `on_gone` runs when none has been open for `grace`. Before the first stream
// nothing happens.
class PageWatch {
 public:
  PageWatch(std::chrono::milliseconds grace, std::function<void()> on_gone);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // The number of open event streams (HttpBridgeOptions::streams_changed).
  void StreamsChanged(size_t open);
  // Ends the watch: `on_gone` does not run from now on (a call under way is waited for).
  void Stop();

 private:
  void Watch();

  std::chrono::milliseconds grace_;
  std::function<void()> on_gone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t open_ = 0;
  bool seen_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zandrel::shell
