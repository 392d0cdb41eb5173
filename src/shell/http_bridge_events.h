#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/json_util.h"
#include "platform/socket.h"

namespace zandrel::shell {

// One open event stream's queue of messages not yet sent.
struct Subscriber {
  std::deque<std::string> queue;
  bool overflow = false;
};

struct EventStreamOptions {
  // How often an idle stream gets a comment, so proxies and browsers keep it open.
  std::chrono::milliseconds keep_alive{15000};
  // Events a slow page may fall behind by before its stream is closed (it reconnects).
  size_t max_queued_events = 10000;
  // Streams open at once; one more is refused.
  size_t max_event_streams = 256;
  // Told the number of open streams whenever it changes, never while the lock is held.
  std::function<void(size_t open_streams)> streams_changed;
};

// The backend's events as Server-Sent Events ("event: NAME" / "data: [ARGS]") to every open
// page. The request that opens a stream leaves it with the server's worker (RequestOutcome),
// which hands the connection to Start: from then on each stream is written by a thread of its
// own, not by a request worker.
class EventStreams {
 public:
  explicit EventStreams(EventStreamOptions options);
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // Queues an event for every open stream; a stream that falls too far behind is closed.
  void Publish(std::string_view name, const Json& args);
  // GET /bridge/events: the answer's head and first comment, then the hand-off; 503 while
  // stopping or with every stream taken.
  void Open(httplib::Response& res);
  // Called by a worker once it has handed a connection off to its event stream.
  void Start(platform::SocketFd fd, std::shared_ptr<Subscriber> subscriber);
  // Ends every stream (each sends its last chunk) and refuses new ones. From any thread.
  void Stop();
  // After the server has stopped: stops, and waits for the streams' threads.
  void End();

 private:
  struct StreamThread {
    std::thread thread;
    bool finished = false;
  };

  std::shared_ptr<Subscriber> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  void Serve(platform::SocketFd fd, const std::shared_ptr<Subscriber>& subscriber);
  void Changed(size_t open);

  EventStreamOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  std::list<StreamThread> threads_;
  bool stopping_ = false;
};

}  // namespace zandrel::shell
