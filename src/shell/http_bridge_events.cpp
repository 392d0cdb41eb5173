#include "shell/http_bridge_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "shell/http_bridge_server.h"

namespace zandrel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How often an idle event stream looks whether its page has gone.
constexpr auto kPeerCheck = std::chrono::seconds(1);

// An event name inside an SSE field must not carry a line break.
std::string SseEvent(std::string_view name, const Json& args) {
  std::string message = "event: ";
  for (char c : name) message.push_back(c == '\n' || c == '\r' ? ' ' : c);
  message += "\ndata: ";
  message += json_util::Dump(args);  // compact JSON has no raw line breaks
  message += "\n\n";
  return message;
}

}  // namespace

EventStreams::EventStreams(EventStreamOptions options) : options_(std::move(options)) {}

EventStreams::~EventStreams() { End(); }

void EventStreams::Changed(size_t open) {
  if (options_.streams_changed) options_.streams_changed(open);
}

void EventStreams::Publish(std::string_view name, const Json& args) {
  std::string message = SseEvent(name, args);
  {
    std::lock_guard lock(mutex_);
    for (auto& subscriber : subscribers_) {
      if (subscriber->queue.size() >= options_.max_queued_events) {
        subscriber->overflow = true;
      } else {
        subscriber->queue.push_back(message);
      }
    }
  }
  changed_.notify_all();
}

std::shared_ptr<Subscriber> EventStreams::Subscribe() {
  std::shared_ptr<Subscriber> subscriber;
  size_t open = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || subscribers_.size() >= options_.max_event_streams) return nullptr;
    subscriber = subscribers_.emplace_back(std::make_shared<Subscriber>());
    open = subscribers_.size();
  }
  Changed(open);
  return subscriber;
}

void EventStreams::Unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  size_t open = 0;
  {
    std::lock_guard lock(mutex_);
    subscribers_.remove(subscriber);
    open = subscribers_.size();
  }
  Changed(open);
}

void EventStreams::Open(httplib::Response& res) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      SendError(res, 503, "shutting down");
      return;
    }
    if (subscribers_.size() >= options_.max_event_streams) {
      SendError(res, 503, "too many open event streams");
      return;
    }
  }
  res.set_header("X-Accel-Buffering", "no");
  // The library writes the response head and the first comment; then the stream is handed
  // off and the provider's "false" ends the library's part without closing the connection.
  res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
    RequestOutcome* hand_off = CurrentRequest();
    auto subscriber = hand_off ? Subscribe() : nullptr;
    if (!subscriber) return false;
    constexpr std::string_view kConnected = ": connected\n\n";
    if (!sink.write(kConnected.data(), kConnected.size())) {
      Unsubscribe(subscriber);
      return false;
    }
    hand_off->subscriber = std::move(subscriber);
    return false;
  });
}

// Runs on the stream's own thread until the page goes, falls too far behind or the bridge
// stops; then closes the connection.
void EventStreams::Serve(platform::SocketFd fd, const std::shared_ptr<Subscriber>& subscriber) {
  auto chunk = [](const std::string& data) {
    return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
  };
  std::unique_lock lock(mutex_);
  auto keep_alive_at = Clock::now() + options_.keep_alive;
  for (bool open = true; open;) {
    changed_.wait_until(lock, std::min(keep_alive_at, Clock::now() + kPeerCheck), [&] {
      return stopping_ || subscriber->overflow || !subscriber->queue.empty();
    });
    if (stopping_) {
      lock.unlock();
      SendAll(fd, "0\r\n\r\n");
      lock.lock();
      break;
    }
    if (subscriber->overflow) break;
    std::string out;
    for (; !subscriber->queue.empty(); subscriber->queue.pop_front()) {
      out += subscriber->queue.front();
    }
    if (out.empty() && Clock::now() >= keep_alive_at) out = ": keep-alive\n\n";
    lock.unlock();
    if (out.empty()) {
      open = platform::PeerOpen(fd);
    } else {
      open = SendAll(fd, chunk(out));
      keep_alive_at = Clock::now() + options_.keep_alive;
    }
    lock.lock();
  }
  subscribers_.remove(subscriber);
  size_t open = subscribers_.size();
  lock.unlock();
  platform::CloseSocket(fd);
  Changed(open);
}

// Called by a worker once it has handed a connection off to its event stream.
void EventStreams::Start(platform::SocketFd fd, std::shared_ptr<Subscriber> subscriber) {
  std::unique_lock lock(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    it->thread.join();  // at its very end already
    it = threads_.erase(it);
  }
  StreamThread& slot = threads_.emplace_back();
  try {
    slot.thread = std::thread([this, fd, subscriber, &slot] {
      Serve(fd, subscriber);
      std::lock_guard lock(mutex_);
      slot.finished = true;
    });
  } catch (const std::system_error&) {
    threads_.pop_back();
    subscribers_.remove(subscriber);
    size_t open = subscribers_.size();
    lock.unlock();
    platform::CloseSocket(fd);
    Changed(open);
  }
}

// After the server has stopped: ends every stream and waits for their threads.
void EventStreams::End() {
  std::list<StreamThread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  changed_.notify_all();
  for (auto& slot : threads) slot.thread.join();
}

void EventStreams::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace zandrel::shell
