// Downloads on Windows through WinHTTP. Up to kMaxParallelDownloads run at once, each on a
// thread of its own that drives its transfer step by step; the calling thread watches them
// (cancel, stall, minimum rate) and stops one by closing its request. The session is
// asynchronous: each step ends through the status callback, so a closed request also ends a
// wait for the answer's headers, which a blocking call would sit out. One WinHTTP session per
// Downloader keeps idle connections for later downloads. What is not WinHTTP's (the temporary
// file, the MD5, the watch, the end) is the DownloadJob's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "files/download_job.h"
#include "files/downloader.h"
#include "files/read_ahead.h"
#include "net/redirects.h"
#include "net/winhttp_util.h"

namespace zandrel::files {

using Clock = std::chrono::steady_clock;
using namespace net;

namespace {

constexpr size_t kReceiveBufferBytes = kReadAheadMaxBytes;
// How often the watching thread looks at the downloads.
constexpr std::chrono::milliseconds kWatchInterval{100};

// One request as WinHTTP's status callback sees it: the end of the step in flight, and the
// buffer a read fills. WinHTTP holds it from the request's opening until the handle's last
// callback, which may come long after the close: a receive under way is not always broken
// off at once (Wine finishes it first). So it is shared, and the download's thread never
// waits for that last callback.
struct Call {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;  // a step was started and has not ended
  DWORD error = 0;       // how the last step failed, 0 when it did not
  DWORD bytes = 0;       // the bytes the last step found available or read
  std::vector<char> buffer;
  std::shared_ptr<Call> held_by_winhttp;  // given up at the handle's closing
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  // The session's and connections' handles carry no context.
  auto* call = reinterpret_cast<Call*>(context);
  if (call == nullptr) return;
  std::shared_ptr<Call> released;  // dropped only after the lock below
  std::lock_guard lock(call->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      call->bytes = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      call->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      call->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (call->error == 0) call->error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // A step still waiting did not succeed.
      if (call->pending && call->error == 0) call->error = ERROR_WINHTTP_OPERATION_CANCELLED;
      released = std::move(call->held_by_winhttp);
      break;
    default:
      return;
  }
  call->pending = false;
  call->changed.notify_all();
}

// One download on its thread. The watcher watches its job while `running` and may stop it
// through Abort; everything else belongs to the download's thread. `mutex` guards the
// request's handle, used only under it: a handle closed by the watcher is never used again
// (WinHTTP may give its value to a later handle).
struct Slot {
  std::mutex mutex;
  HINTERNET request = nullptr;  // the request of the current hop, until it is closed
  std::shared_ptr<Call> call;   // the current hop's; set by the download's thread only
  DownloadJob job;
  std::atomic<bool> running{false};  // set once the job is open, until it has ended
  // Takes the handle of a request about to be sent, with a new Call for its callbacks;
  // closes it at once when the download was stopped already. Returns the error that ends
  // the download, 0 when it goes on.
  DWORD Hold(HINTERNET handle) {
    auto next = std::make_shared<Call>();
    next->held_by_winhttp = next;
    auto context = reinterpret_cast<DWORD_PTR>(next.get());
    if (!::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      DWORD error = ::GetLastError();
      next->held_by_winhttp.reset();  // no callback reaches it
      ::WinHttpCloseHandle(handle);
      return error;
    }
    std::lock_guard lock(mutex);
    request = handle;
    call = std::move(next);
    if (job.stopped() == DownloadStop::kNone) return 0;
    ::WinHttpCloseHandle(request);
    request = nullptr;
    return ERROR_WINHTTP_OPERATION_CANCELLED;
  }
  // Runs `use` on the request under the lock; false when there is none any more.
  template <typename Use>
  bool With(Use use) {
    std::lock_guard lock(mutex);
    if (request == nullptr) return false;
    use(request);
    return true;
  }
  // Starts a step of the request (`start` calls WinHTTP with the handle and the Call) and
  // waits for its end, or for a stop. Returns the step's error, 0 when it succeeded; `bytes`
  // gets what it reported.
  template <typename Start>
  DWORD Step(Start start, DWORD* bytes = nullptr) {
    std::shared_ptr<Call> current = call;
    if (current == nullptr) return ERROR_WINHTTP_OPERATION_CANCELLED;
    {
      std::lock_guard lock(current->mutex);
      current->pending = true;
      current->error = 0;
      current->bytes = 0;
    }
    DWORD failed = 0;
    bool held = With([&](HINTERNET handle) {
      if (!start(handle, *current)) failed = ::GetLastError();
    });
    std::unique_lock lock(current->mutex);
    if (!held || failed != 0) {
      current->pending = false;
      return held ? failed : ERROR_WINHTTP_OPERATION_CANCELLED;
    }
    current->changed.wait(
        lock, [&] { return !current->pending || job.stopped() != DownloadStop::kNone; });
    if (current->pending) return ERROR_WINHTTP_OPERATION_CANCELLED;
    if (bytes != nullptr) *bytes = current->bytes;
    return current->error;
  }
  // Closes the request held after its use. Its Call lives on while WinHTTP holds it.
  void Close() {
    std::lock_guard lock(mutex);
    if (request != nullptr) ::WinHttpCloseHandle(request);
    request = nullptr;
    call.reset();
  }
  // Ends the download in flight, also while it waits for the answer's headers or for body
  // bytes: the closed handle cancels the step under way, and the download's thread stops
  // waiting for it at once.
  void Abort(DownloadStop reason) {
    job.Stop(reason);
    std::shared_ptr<Call> current;
    {
      std::lock_guard lock(mutex);
      if (request != nullptr) ::WinHttpCloseHandle(request);
      request = nullptr;
      current = call;
    }
    if (current == nullptr) return;
    std::lock_guard lock(current->mutex);
    current->changed.notify_all();
  }
};

}  // namespace

struct Downloader::Impl {
  explicit Impl(DownloadOptions options) : options(options) {}

  // Takes one of the kMaxParallelDownloads places shared by every caller, waiting while all are
  // taken; false when `cancelled` came first. A download's watch starts only once it has its
  // place, so one that waits for a connection is never taken for a stalled one.
  bool TakePlace(const std::atomic<bool>& cancelled) {
    std::unique_lock lock(places_mutex);
    places_changed.wait(lock,
                        [&] { return cancelled.load() || in_flight < kMaxParallelDownloads; });
    if (cancelled.load()) return false;
    ++in_flight;
    return true;
  }
  void GivePlace() {
    {
      std::lock_guard lock(places_mutex);
      --in_flight;
    }
    places_changed.notify_all();
  }
  // Wakes the callers' waiting downloads, so that a cancel reaches them.
  void WakeWaiting() {
    { std::lock_guard lock(places_mutex); }
    places_changed.notify_all();
  }

  std::mutex places_mutex;
  std::condition_variable places_changed;
  size_t in_flight = 0;  // downloads holding a place, over every caller

  HINTERNET Session() {
    std::call_once(session_once, [this] {
      session = winhttp::OpenSession({}, WINHTTP_FLAG_ASYNC);
      if (!session) {
        session_error = ::GetLastError();
        return;
      }
      if (::WinHttpSetStatusCallback(
              session.get(), OnStatus,
              WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
              0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        session_error = ::GetLastError();
        session.Reset();
        return;
      }
      DWORD connections = kMaxParallelDownloads;
      ::WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections,
                         sizeof connections);
    });
    return session.get();
  }

  // The transfer itself: redirects, status, and the body handed to the slot's job.
  Expected<void> Fetch(const DownloadRequest& request, Slot& slot) {
    HINTERNET session = Session();
    if (session == nullptr) {
      return Fail("Get \"%s\": %s", request.url, winhttp::ErrorText(session_error));
    }
    auto failed = [&request](DWORD error) {
      return Fail("Get \"%s\": %s", request.url, winhttp::ErrorText(error));
    };
    std::string hop_url = request.url;
    winhttp::Exchange exchange;
    // The request's handle lives in the slot from before it is sent, so that a cancel or the
    // stall watch ends a wait for headers too; whatever way this returns, it is closed.
    struct CloseAtEnd {
      Slot& slot;
      ~CloseAtEnd() { slot.Close(); }
    } close_at_end{slot};
    for (int redirects = 0;; ++redirects) {
      slot.Close();
      if (slot.job.stopped() != DownloadStop::kNone) return DownloadCancelled();
      auto opened = winhttp::Open(session, hop_url, {});
      if (!opened) return Fail("Get \"%s\": %s", request.url, opened.error().message);
      exchange = std::move(*opened);
      HINTERNET handle = exchange.request.Release();
      // WinHTTP's own receive limit stays above the stall limit, so that the watcher, which
      // knows the stall from a slow download, decides.
      winhttp::SetTimeLeft(handle, std::chrono::milliseconds(0),
                           options.stall_timeout * 2 + std::chrono::seconds(5));
      DWORD error = slot.Hold(handle);
      if (error == 0) {
        error = slot.Step([](HINTERNET h, Call& call) {
          return ::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                      0, 0, reinterpret_cast<DWORD_PTR>(&call));
        });
      }
      if (error == 0) {
        error = slot.Step([](HINTERNET h, Call&) { return ::WinHttpReceiveResponse(h, nullptr); });
      }
      if (error == 0 &&
          !slot.With([&exchange](HINTERNET h) { winhttp::ReadAnswer(h, exchange); })) {
        error = ERROR_WINHTTP_OPERATION_CANCELLED;
      }
      slot.job.Touch();
      if (error != 0) return failed(error);
      std::string location = exchange.Header("Location");
      if (!IsFollowedRedirect(exchange.status_code) || location.empty()) break;
      auto hop = NextRedirect(request.url, hop_url, winhttp::ResolveLocation(hop_url, location),
                              redirects);
      if (!hop) return Fail("Get \"%s\": %s", request.url, hop.error().message);
      hop_url = hop->url;
    }
    // The body of any answer but 200 is never written.
    if (auto answered = slot.job.Answer(exchange.status_code, exchange.status); !answered) {
      return answered;
    }
    if (slot.job.stopped() != DownloadStop::kNone) return DownloadCancelled();
    std::optional<size_t> expected_length = exchange.ContentLength();
    size_t ahead = 0;
    while (true) {
      // While bytes come slowly, each read waits for the next ones and takes what has
      // arrived: a read of the whole buffer might wait for all of it, and the stall watch
      // would take a slow download for a stalled one. While they come fast, a read asks for
      // more at once (NextReadAhead): each step is a round trip through WinHTTP's threads.
      auto started = Clock::now();
      DWORD got = 0;
      DWORD error = 0;
      DWORD size = static_cast<DWORD>(ahead);
      if (size == 0) {
        DWORD available = 0;
        error = slot.Step(
            [](HINTERNET h, Call&) { return ::WinHttpQueryDataAvailable(h, nullptr); }, &available);
        size = static_cast<DWORD>(std::min<size_t>(available, kReceiveBufferBytes));
      }
      if (error == 0 && size > 0) {
        error = slot.Step(
            [size](HINTERNET h, Call& call) {
              call.buffer.resize(kReceiveBufferBytes);
              return ::WinHttpReadData(h, call.buffer.data(), size, nullptr);
            },
            &got);
      }
      ahead = NextReadAhead(got, Clock::now() - started);
      if (error != 0) return failed(error);
      if (got == 0) {
        slot.job.Touch();
        // The end. A connection closed before the announced length is a failure, not a
        // short file.
        if (expected_length && slot.job.received() != *expected_length) {
          return Fail("Get \"%s\": unexpected EOF", request.url);
        }
        break;
      }
      if (auto written = slot.job.Write(slot.call->buffer.data(), got); !written) return written;
    }
    slot.Close();
    return {};
  }

  DownloadOptions options;
  std::once_flag session_once;
  winhttp::Handle session;
  DWORD session_error = 0;
};

Downloader::Downloader(DownloadOptions options) : impl_(std::make_unique<Impl>(options)) {}

Downloader::~Downloader() = default;

std::vector<Expected<void>> Downloader::DownloadAll(std::span<const DownloadRequest> requests) {
  std::vector<Expected<void>> results(requests.size());
  if (requests.empty()) return results;
  // Callers on several threads share the places of the cap on downloads at once.
  const DownloadOptions& options = impl_->options;
  auto is_cancelled = [&options] { return options.cancelled && options.cancelled(); };

  std::vector<Slot> slots(requests.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> cancelled{false};
  std::mutex done_mutex;
  std::condition_variable done_changed;
  size_t workers_left = std::min(kMaxParallelDownloads, requests.size());

  auto worker = [&] {
    for (size_t index = next++; index < requests.size(); index = next++) {
      Slot& slot = slots[index];
      if (cancelled.load() || !impl_->TakePlace(cancelled)) {
        results[index] = DownloadCancelled();
        continue;
      }
      // No request is made when the destination is unusable.
      if (auto opened = slot.job.Open(requests[index], options); !opened) {
        results[index] = std::unexpected(opened.error());
        impl_->GivePlace();
        continue;
      }
      slot.running = true;
      results[index] = slot.job.Finish(impl_->Fetch(requests[index], slot));
      slot.running = false;
      impl_->GivePlace();
    }
    std::lock_guard lock(done_mutex);
    --workers_left;
    done_changed.notify_all();
  };
  std::vector<std::thread> threads;
  size_t thread_count = workers_left;
  for (size_t i = 0; i < thread_count; ++i) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones there do the rest
    }
  }
  if (threads.size() < thread_count) {
    std::lock_guard lock(done_mutex);
    // The threads started may already have ended; those not started never will.
    workers_left -= thread_count - threads.size();
    // Not even one thread: this one downloads, one file after another, as the only worker.
    if (threads.empty()) workers_left = 1;
  }
  if (threads.empty()) worker();

  // The watcher: the calling thread, which also answers the cancel question as before.
  std::unique_lock lock(done_mutex);
  while (workers_left > 0) {
    done_changed.wait_for(lock, kWatchInterval);
    if (workers_left == 0) break;
    lock.unlock();
    bool cancel_now = !cancelled.load() && is_cancelled();
    if (cancel_now) {
      cancelled = true;
      impl_->WakeWaiting();
    }
    auto now = Clock::now();
    for (Slot& slot : slots) {
      if (!slot.running.load()) continue;
      if (cancelled.load()) {
        slot.Abort(DownloadStop::kCancelled);
        continue;
      }
      if (DownloadStop stop = slot.job.Watch(now); stop != DownloadStop::kNone) slot.Abort(stop);
    }
    lock.lock();
  }
  lock.unlock();
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace zandrel::files
