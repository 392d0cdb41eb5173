// Downloads on Linux through libcurl: up to kMaxParallelDownloads transfers on one multi handle,
// driven on the calling thread, which also watches them (cancel, stall, minimum rate). What is
// not libcurl's (the temporary file, the MD5, the watch, the end) is the DownloadJob's.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "files/download_job.h"
#include "files/downloader.h"
#include "net/curl_util.h"

namespace zandrel::files {

using Clock = std::chrono::steady_clock;

namespace {

// Idle connections kept for later downloads, beyond those in use.
constexpr long kIdleConnections = 2 * kMaxParallelDownloads;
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

  size_t index = 0;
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

CURLM* NewMulti() {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxParallelDownloads));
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
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Opens the job's temporary file and hands the transfer to the multi handle; no request is
  // made when the destination is unusable.
  Expected<std::unique_ptr<Transfer>> Start(size_t index, const DownloadRequest& request) {
    auto t = std::make_unique<Transfer>();
    if (auto opened = t->job.Open(request, options); !opened)
      return std::unexpected(opened.error());
    t->index = index;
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
  bool FollowRedirect(Transfer& t, CURLcode result) {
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

  DownloadOptions options;
  CURLM* multi = nullptr;
};

Downloader::Downloader(DownloadOptions options) : impl_(std::make_unique<Impl>(options)) {}

Downloader::~Downloader() = default;

std::vector<Expected<void>> Downloader::DownloadAll(std::span<const DownloadRequest> requests) {
  std::vector<Expected<void>> results(requests.size());
  if (requests.empty()) return results;
  net::EnsureCurlInitialized();
  if (impl_->multi == nullptr) impl_->multi = NewMulti();
  if (impl_->multi == nullptr) {
    for (size_t i = 0; i < requests.size(); ++i) {
      results[i] = Fail("Get \"%s\": cannot create a transfer", requests[i].url);
    }
    return results;
  }
  const DownloadOptions& options = impl_->options;
  auto is_cancelled = [&options] { return options.cancelled && options.cancelled(); };
  std::vector<std::unique_ptr<Transfer>> active;
  size_t next = 0;
  while (next < requests.size() || !active.empty()) {
    if (is_cancelled()) {
      for (auto& t : active) {
        t->job.Stop(DownloadStop::kCancelled);
        results[t->index] = Finish(*t, CURLE_ABORTED_BY_CALLBACK);
      }
      active.clear();
      for (; next < requests.size(); ++next) results[next] = DownloadCancelled();
      break;
    }
    while (active.size() < kMaxParallelDownloads && next < requests.size()) {
      size_t index = next++;
      auto started = impl_->Start(index, requests[index]);
      if (started) {
        active.push_back(std::move(*started));
      } else {
        results[index] = std::unexpected(started.error());
      }
    }
    if (active.empty()) continue;

    int running = 0;
    if (CURLMcode code = curl_multi_perform(impl_->multi, &running); code != CURLM_OK) {
      for (auto& t : active) {
        results[t->index] = Fail("Get \"%s\": %s", t->job.url(), curl_multi_strerror(code));
      }
      active.clear();
      continue;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(impl_->multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode result = message->data.result;
      auto it = std::find_if(active.begin(), active.end(),
                             [easy](const auto& t) { return t->easy.get() == easy; });
      if (it == active.end()) continue;
      if (impl_->FollowRedirect(**it, result)) continue;
      results[(*it)->index] = Finish(**it, result);
      active.erase(it);
    }
    auto now = Clock::now();
    auto wait = options.cancelled ? kCancelPollWait : kMaxWait;
    for (auto it = active.begin(); it != active.end();) {
      auto& t = **it;
      if (DownloadStop stop = t.job.Watch(now); stop != DownloadStop::kNone) {
        t.job.Stop(stop);
        results[t.index] = Finish(t, CURLE_OPERATION_TIMEDOUT);
        it = active.erase(it);
        continue;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(t.job.NextWatch() - now));
      ++it;
    }
    // A free place is filled at once; otherwise wait for the network or the next stall check.
    if (active.empty() || (active.size() < kMaxParallelDownloads && next < requests.size())) {
      continue;
    }
    curl_multi_poll(impl_->multi, nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)),
                    nullptr);
  }
  return results;
}

}  // namespace zandrel::files
