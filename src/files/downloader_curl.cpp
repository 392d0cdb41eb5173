// Downloads on Linux through libcurl: up to kMaxParallelDownloads threads, each driving one
// transfer at a time on a multi handle of its own, which keeps its connection open for the
// next, and watching it (cancel, stall, minimum rate). Requests of every caller wait in one
// queue, in the order they came. What is not libcurl's (the temporary file, the MD5, the
// watch, the end) is the DownloadJob's.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "files/download_job.h"
#include "files/downloader.h"
#include "net/curl_util.h"

namespace zandrel::files {

using Clock = std::chrono::steady_clock;

namespace {

// Idle connections each thread keeps for later downloads (one per host it talks to).
constexpr long kIdleConnections = 2;
// The most bytes libcurl hands over at once: fewer calls and system calls on fast links, still
// a small fixed amount of memory per download.
constexpr long kReceiveBufferBytes = 256 * 1024;
// The longest wait for network activity before the stall checks run again.
constexpr std::chrono::milliseconds kMaxWait{1000};
// The longest wait while a cancel may come: a cancelled run stops within about this long.
constexpr std::chrono::milliseconds kCancelPollWait{200};

// One download in flight: its libcurl transfer and its job, both released on destruction (the
// job removes its temporary file unless it was moved into place).
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi != nullptr) curl_multi_remove_handle(multi, easy.get());
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    self->job.Touch();
    if (line.starts_with("HTTP/")) self->status = net::StatusTextFromLine(line);
    return line.size();
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (!self->answered) {
      self->job.Touch();
      long code = 0;
      curl_easy_getinfo(self->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      // The body of a redirect is dropped; the next hop brings the file.
      if (net::IsFollowedRedirect(code)) return bytes;
      self->answered = true;
      // The body of any other answer than 200 is never written; stop the transfer here.
      if (!self->job.Answer(code, self->status)) return 0;
    }
    return self->job.Write(data, bytes) ? bytes : 0;
  }

  DownloadJob job;
  std::string hop_url;  // the address of the current hop of a redirect chain
  int redirects = 0;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  CURLM* multi = nullptr;  // set while the transfer belongs to it
  char error[CURL_ERROR_SIZE] = {};
  std::string status;
  bool answered = false;  // the answer that brings the file has begun its body
  std::string redirect_error;
};

// Ends a transfer that libcurl finished (or that was stopped with `result`).
Expected<void> Finish(Transfer& t, CURLcode result) {
  Expected<void> transfer;
  if (!t.redirect_error.empty()) {
    transfer = Fail("Get \"%s\": %s", t.job.url(), t.redirect_error);
  } else if (result != CURLE_OK) {
    transfer = Fail("Get \"%s\": %s", t.job.url(), net::CurlErrorText(result, t.error));
  } else if (!t.answered) {
    // An answer without a body.
    long code = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    transfer = t.job.Answer(code, t.status);
  }
  return t.job.Finish(transfer);
}

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

CURLM* NewMulti() {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kIdleConnections);
  // One download per connection: servers limit the rate of each connection, so parallel
  // downloads gain only on connections of their own.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  return multi;
}

}  // namespace

struct Downloader::Impl {
  explicit Impl(DownloadOptions options) : options(options) {}
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (auto& worker : workers) worker.join();
  }

  // The requests of one DownloadAll call and where their results go.
  struct Batch {
    std::span<const DownloadRequest> requests;
    std::vector<Expected<void>>* results = nullptr;
    size_t left = 0;  // requests not ended yet
    std::condition_variable done;
  };
  struct Item {
    Batch* batch;
    size_t index;
  };

  bool Cancelled() const { return options.cancelled && options.cancelled(); }

  // One connection's thread: takes the next request, moves its bytes, hashes, writes and ends
  // it (flush and rename included), so that the checksum and the disk of one download never
  // hold up the others.
  void Work() {
    // Its own multi handle keeps the connection open for the thread's next download.
    MultiHandle multi(NewMulti());
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) break;
      Serve(multi.get(), lock);
    }
  }

  // Takes the request at the front of the queue and runs it on `multi` to its end. `lock`
  // holds `mutex` on entry and on return, but not while the download runs.
  void Serve(CURLM* multi, std::unique_lock<std::mutex>& lock) {
    Item item = queue.front();
    queue.pop_front();
    lock.unlock();
    const DownloadRequest& request = item.batch->requests[item.index];
    Expected<void> result;
    if (Cancelled()) {
      result = DownloadCancelled();
    } else if (multi == nullptr) {
      result = Fail("Get \"%s\": cannot create a transfer", request.url);
    } else {
      result = Run(multi, request);
    }
    lock.lock();
    (*item.batch->results)[item.index] = std::move(result);
    --pending;
    if (--item.batch->left == 0) item.batch->done.notify_all();
  }

  // One download on `multi`, watched for cancel, stall and minimum rate, from start to end.
  Expected<void> Run(CURLM* multi, const DownloadRequest& request) {
    auto started = Start(multi, request);
    if (!started) return std::unexpected(started.error());
    Transfer& t = **started;
    for (;;) {
      if (Cancelled()) {
        t.job.Stop(DownloadStop::kCancelled);
        return Finish(t, CURLE_ABORTED_BY_CALLBACK);
      }
      int running = 0;
      if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
        return Fail("Get \"%s\": %s", t.job.url(), curl_multi_strerror(code));
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != t.easy.get()) continue;
        CURLcode result = message->data.result;
        if (FollowRedirect(multi, t, result)) continue;
        return Finish(t, result);
      }
      auto now = Clock::now();
      if (DownloadStop stop = t.job.Watch(now); stop != DownloadStop::kNone) {
        t.job.Stop(stop);
        return Finish(t, CURLE_OPERATION_TIMEDOUT);
      }
      auto wait = options.cancelled ? kCancelPollWait : kMaxWait;
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(t.job.NextWatch() - now));
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)),
                      nullptr);
    }
  }

  // Opens the job's temporary file and hands the transfer to `multi`; no request is made when
  // the destination is unusable.
  Expected<std::unique_ptr<Transfer>> Start(CURLM* multi, const DownloadRequest& request) {
    auto t = std::make_unique<Transfer>();
    if (auto opened = t->job.Open(request, options, lanes.get()); !opened)
      return std::unexpected(opened.error());
    t->hop_url = request.url;
    t->easy.reset(curl_easy_init());
    if (!t->easy) return Fail("Get \"%s\": cannot create a transfer", request.url);
    CURL* easy = t->easy.get();
    net::ApplyCommonOptions(easy);
    curl_easy_setopt(easy, CURLOPT_URL, t->hop_url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    if (CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
      return Fail("Get \"%s\": %s", request.url, curl_multi_strerror(code));
    }
    t->multi = multi;
    return t;
  }

  // Sends an ended transfer on to where its redirect answer points; false when the answer
  // was no redirect to follow (or the redirect was refused, noted in redirect_error).
  static bool FollowRedirect(CURLM* multi, Transfer& t, CURLcode result) {
    if (result != CURLE_OK) return false;
    long code = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    char* target = nullptr;
    curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &target);
    if (!net::IsFollowedRedirect(code) || target == nullptr) return false;
    auto hop = net::NextRedirect(t.job.url(), t.hop_url, target, t.redirects);
    if (!hop) {
      t.redirect_error = hop.error().message;
      return false;
    }
    ++t.redirects;
    t.hop_url = hop->url;
    curl_multi_remove_handle(multi, t.easy.get());
    t.multi = nullptr;
    curl_easy_setopt(t.easy.get(), CURLOPT_URL, t.hop_url.c_str());
    if (curl_multi_add_handle(multi, t.easy.get()) != CURLM_OK) return false;
    t.multi = multi;
    return true;
  }

  const DownloadOptions options;
  // The downloads' MD5 side by side in vector lanes, where the CPU has them.
  const std::unique_ptr<DownloadMd5> lanes =
      DownloadMd5::Available() ? std::make_unique<DownloadMd5>() : nullptr;
  std::mutex mutex;
  std::condition_variable wake;      // a request was queued, or the downloader ends
  std::deque<Item> queue;            // guarded by mutex
  size_t pending = 0;                // requests queued or in flight; guarded by mutex
  bool stopping = false;             // guarded by mutex
  std::vector<std::thread> workers;  // started as requests need them, guarded by mutex
};

Downloader::Downloader(DownloadOptions options) : impl_(std::make_unique<Impl>(options)) {}

Downloader::~Downloader() = default;

std::vector<Expected<void>> Downloader::DownloadAll(std::span<const DownloadRequest> requests) {
  std::vector<Expected<void>> results(requests.size());
  if (requests.empty()) return results;
  net::EnsureCurlInitialized();
  Impl& impl = *impl_;
  Impl::Batch batch{.requests = requests, .results = &results, .left = requests.size()};
  // Made before the lock is taken and ended after it is let go; only needed when no thread
  // can be started.
  MultiHandle own_multi;
  std::unique_lock lock(impl.mutex);
  for (size_t i = 0; i < requests.size(); ++i) impl.queue.push_back({&batch, i});
  impl.pending += requests.size();
  // A thread per download in flight, up to the cap; each keeps its connection for the next.
  while (impl.workers.size() < std::min(kMaxParallelDownloads, impl.pending)) {
    try {
      impl.workers.emplace_back([&impl] { impl.Work(); });
    } catch (const std::system_error&) {
      break;  // no more threads: the ones there do the rest
    }
  }
  impl.wake.notify_all();
  if (impl.workers.empty()) {
    // Not even one thread: this caller downloads, one file after another. It waits only when
    // every queued request is in someone's hands, so no request is left without one.
    lock.unlock();
    own_multi.reset(NewMulti());
    lock.lock();
    while (batch.left > 0) {
      if (impl.queue.empty()) {
        batch.done.wait(lock);
      } else {
        impl.Serve(own_multi.get(), lock);
      }
    }
  }
  batch.done.wait(lock, [&batch] { return batch.left == 0; });
  return results;
}

}  // namespace zandrel::files
