// Downloads on Windows through WinHTTP. Up to kMaxParallelDownloads run at once, each on a
// thread of its own that drives its transfer step by step; the calling thread watches them
// (cancel, stall, minimum rate) and stops one by closing its request. The session is
// asynchronous: each step ends through the status callback, so a closed request also ends a
// wait for the answer's headers, which a blocking call would sit out. One WinHTTP session per
// Downloader keeps idle connections for later downloads.
#include <fmt/printf.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "files/downloader.h"
#include "files/file_handle.h"
#include "net/redirects.h"
#include "net/winhttp_util.h"
#include "platform/crypto.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "platform/windows_util.h"

namespace zandrel::files {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace net;

namespace {

constexpr size_t kReceiveBufferBytes = 256 * 1024;
// How often the watching thread looks at the downloads.
constexpr std::chrono::milliseconds kWatchInterval{100};
constexpr char kCancelledMessage[] = "download cancelled";

enum class Stop { kNone, kCancelled, kStalled, kTooSlow };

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

// One download on its thread. The watcher reads `received` and `last_progress` and may stop
// it through Abort; everything else belongs to the download's thread. `mutex` guards the
// request's handle, used only under it: a handle closed by the watcher is never used again
// (WinHTTP may give its value to a later handle).
struct Slot {
  std::mutex mutex;
  HINTERNET request = nullptr;  // the request of the current hop, until it is closed
  std::shared_ptr<Call> call;   // the current hop's; set by the download's thread only
  std::atomic<Stop> stop{Stop::kNone};
  std::atomic<size_t> received{0};
  std::atomic<int64_t> last_progress_ns{0};
  std::atomic<bool> running{false};
  Clock::time_point window_start;
  size_t window_start_bytes = 0;

  void Touch() { last_progress_ns = Clock::now().time_since_epoch().count(); }
  Clock::time_point LastProgress() const {
    return Clock::time_point(Clock::duration(last_progress_ns.load()));
  }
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
    if (stop.load() == Stop::kNone) return 0;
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
    current->changed.wait(lock, [&] { return !current->pending || stop.load() != Stop::kNone; });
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
  void Abort(Stop reason) {
    Stop expected = Stop::kNone;
    stop.compare_exchange_strong(expected, reason);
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

// The Content-Length of an answer, when it gave a valid one.
std::optional<size_t> ContentLength(const winhttp::Exchange& exchange) {
  std::string text = exchange.Header("Content-Length");
  if (text.empty() || exchange.Header("Transfer-Encoding").size() > 0) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

}  // namespace

bool IsCancelled(const Error& error) { return error.message == kCancelledMessage; }

struct Downloader::Impl {
  explicit Impl(DownloadOptions options) : options(options) {}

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

  Expected<void> Outcome(const DownloadRequest& request, Slot& slot, const Expected<void>& run) {
    switch (slot.stop.load()) {
      case Stop::kCancelled:
        return Fail(kCancelledMessage);
      case Stop::kStalled:
        return Fail(
            "Get \"%s\": no data received for %d seconds", request.url,
            std::chrono::duration_cast<std::chrono::seconds>(options.stall_timeout).count());
      case Stop::kTooSlow:
        return Fail(
            "Get \"%s\": less than %d bytes per second received over %d seconds", request.url,
            options.min_rate_bytes_per_second,
            std::chrono::duration_cast<std::chrono::seconds>(options.min_rate_window).count());
      case Stop::kNone:
        break;
    }
    return run;
  }

  // Runs one download to its end on the calling thread.
  Expected<void> Run(const DownloadRequest& request, Slot& slot) {
    std::error_code ec;
    if (fs::is_directory(fs::path(platform::win::Widen(request.destination)), ec)) {
      return Fail("open %s: %s", request.destination, ErrnoText(EISDIR));
    }
    auto temp = CreateTempBeside(request.destination);
    if (!temp) return std::unexpected(temp.error());
    std::string temp_path = temp->first;
    FilePtr file = std::move(temp->second);
    auto discard = [&] {
      file.reset();
      platform::RemoveFile(temp_path);
    };
    auto result = Fetch(request, slot, file.get());
    result = Outcome(request, slot, result);
    if (!result) {
      discard();
      return result;
    }
    // Data still buffered must reach the file before it may replace the destination.
    std::FILE* raw = file.release();
    bool flushed = std::fflush(raw) == 0;
    int flush_errno = errno;
    bool closed = std::fclose(raw) == 0;
    if (!flushed || !closed) {
      int error = flushed ? errno : flush_errno;
      platform::RemoveFile(temp_path);
      return Fail("write %s: %s", request.destination, ErrnoText(error));
    }
    if (request.before_replace) {
      if (auto ready = request.before_replace(request.destination); !ready) {
        platform::RemoveFile(temp_path);
        return ready;
      }
    }
    std::wstring from = platform::win::FileApiPath(temp_path);
    std::wstring to = platform::win::FileApiPath(request.destination);
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      std::string message = platform::win::ErrorText(::GetLastError());
      platform::RemoveFile(temp_path);
      return Fail("rename %s: %s", request.destination, message);
    }
    return {};
  }

  // The transfer itself: redirects, status, body into `file`, the MD5 check.
  Expected<void> Fetch(const DownloadRequest& request, Slot& slot, std::FILE* file) {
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
      if (slot.stop.load() != Stop::kNone) return Fail(kCancelledMessage);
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
      slot.Touch();
      if (error != 0) return failed(error);
      std::string location = exchange.Header("Location");
      if (!IsFollowedRedirect(exchange.status_code) || location.empty()) break;
      auto hop = NextRedirect(request.url, hop_url, winhttp::ResolveLocation(hop_url, location),
                              redirects);
      if (!hop) return Fail("Get \"%s\": %s", request.url, hop.error().message);
      hop_url = hop->url;
    }
    // The body of any answer but 200 is never written.
    if (exchange.status_code != 200) return Fail("bad status: %s", exchange.status);

    if (slot.stop.load() != Stop::kNone) return Fail(kCancelledMessage);
    platform::Md5 md5;
    if (!md5.ok()) return Fail("Get \"%s\": MD5 digest not available", request.url);
    std::optional<size_t> expected_length = ContentLength(exchange);
    while (true) {
      // Waits for the next bytes, then takes what has arrived: a read of the whole buffer
      // would wait for all of it, and the stall watch would take a slow download for a
      // stalled one.
      DWORD available = 0;
      DWORD got = 0;
      DWORD error = slot.Step(
          [](HINTERNET h, Call&) { return ::WinHttpQueryDataAvailable(h, nullptr); }, &available);
      if (error == 0 && available > 0) {
        auto size = static_cast<DWORD>(std::min<size_t>(available, kReceiveBufferBytes));
        error = slot.Step(
            [size](HINTERNET h, Call& call) {
              call.buffer.resize(kReceiveBufferBytes);
              return ::WinHttpReadData(h, call.buffer.data(), size, nullptr);
            },
            &got);
      }
      if (error != 0) return failed(error);
      slot.Touch();
      if (got == 0) {
        // The end. A connection closed before the announced length is a failure, not a
        // short file.
        if (expected_length && slot.received.load() != *expected_length) {
          return Fail("Get \"%s\": unexpected EOF", request.url);
        }
        break;
      }
      size_t received = slot.received.load();
      if (options.max_bytes != 0 && got > options.max_bytes - received) {
        return Fail("Get \"%s\": the file is larger than %d bytes", request.url, options.max_bytes);
      }
      const char* data = slot.call->buffer.data();
      errno = 0;
      if (std::fwrite(data, 1, got, file) != got) {
        return Fail("write: %s", ErrnoText(errno != 0 ? errno : EIO));
      }
      md5.Update(data, got);
      slot.received = received + got;
    }
    slot.Close();
    if (request.md5.empty()) return {};
    std::string actual = md5.HexDigest();
    if (platform::EqualIgnoringCase(actual, request.md5)) return {};
    return Fail("Get \"%s\": download incomplete or damaged: MD5 %s, listed %s (%d bytes received)",
                request.url, actual, request.md5, slot.received.load());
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
  const DownloadOptions& options = impl_->options;
  const auto stall = options.stall_timeout;
  const auto window = options.min_rate_window;
  const size_t window_floor = static_cast<size_t>(
      options.min_rate_bytes_per_second *
      std::chrono::duration_cast<std::chrono::duration<double>>(window).count());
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
      if (cancelled.load()) {
        results[index] = Fail(kCancelledMessage);
        continue;
      }
      slot.Touch();
      slot.window_start = Clock::now();
      slot.running = true;
      results[index] = impl_->Run(requests[index], slot);
      slot.running = false;
    }
    std::lock_guard lock(done_mutex);
    --workers_left;
    done_changed.notify_all();
  };
  std::vector<std::thread> threads;
  size_t thread_count = workers_left;
  for (size_t i = 0; i < thread_count; ++i) threads.emplace_back(worker);

  // The watcher: the calling thread, which also answers the cancel question as before.
  std::unique_lock lock(done_mutex);
  while (workers_left > 0) {
    done_changed.wait_for(lock, kWatchInterval);
    if (workers_left == 0) break;
    lock.unlock();
    bool cancel_now = !cancelled.load() && is_cancelled();
    if (cancel_now) cancelled = true;
    auto now = Clock::now();
    for (Slot& slot : slots) {
      if (!slot.running.load()) continue;
      if (cancelled.load()) {
        slot.Abort(Stop::kCancelled);
        continue;
      }
      if (now - slot.LastProgress() >= stall) {
        slot.Abort(Stop::kStalled);
      } else if (now - slot.window_start >= window) {
        size_t received = slot.received.load();
        if (received - slot.window_start_bytes < window_floor) slot.Abort(Stop::kTooSlow);
        slot.window_start = now;
        slot.window_start_bytes = received;
      }
    }
    lock.lock();
  }
  lock.unlock();
  for (auto& t : threads) t.join();
  return results;
}

Expected<void> Downloader::Download(const std::string& destination, const std::string& url,
                                    const std::string& expected_md5) {
  DownloadRequest request{destination, url, expected_md5};
  return DownloadAll(std::span(&request, 1)).front();
}

}  // namespace zandrel::files
