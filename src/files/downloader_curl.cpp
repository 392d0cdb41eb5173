#include <curl/curl.h>
#include <fmt/printf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/downloader.h"
#include "files/file_handle.h"
#include "net/curl_util.h"
#include "platform/text.h"

namespace zandrel::files {

namespace fs = std::filesystem;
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
constexpr char kCancelledMessage[] = "download cancelled";

std::string HexDigest(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

// One download in flight: its transfer and its temporary file, both released on destruction
// (the temporary file is removed unless it was moved into place).
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi != nullptr) curl_multi_remove_handle(multi, easy.get());
    Discard();
  }

  void Discard() {
    file.reset();
    if (!temp_path.empty()) {
      std::error_code ignored;
      fs::remove(temp_path, ignored);
      temp_path.clear();
    }
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    self->last_progress = Clock::now();
    if (line.starts_with("HTTP/")) self->status = net::StatusTextFromLine(line);
    return line.size();
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    self->last_progress = Clock::now();
    long code = 0;
    curl_easy_getinfo(self->easy.get(), CURLINFO_RESPONSE_CODE, &code);
    // The body of a redirect is dropped; the next hop brings the file.
    if (net::IsFollowedRedirect(code)) return bytes;
    if (code != 200) {
      // The body of any other answer is never written; stop the transfer here.
      self->bad_status = true;
      return 0;
    }
    if (self->max_bytes != 0 && bytes > self->max_bytes - self->received) {
      self->too_large = true;
      return 0;
    }
    errno = 0;
    if (bytes > 0 && std::fwrite(data, 1, bytes, self->file.get()) != bytes) {
      self->write_errno = errno != 0 ? errno : EIO;
      return 0;
    }
    if (bytes > 0) EVP_DigestUpdate(self->md5.get(), data, bytes);
    self->received += bytes;
    return bytes;
  }

  size_t index = 0;
  std::string destination;
  std::function<Expected<void>(const std::string&)> before_replace;
  std::string url;
  std::string hop_url;  // the address of the current hop of a redirect chain
  int redirects = 0;
  std::string expected_md5;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  size_t received = 0;   // body bytes written so far
  size_t max_bytes = 0;  // 0: no limit
  bool too_large = false;
  // The start of the current rate window and the bytes received before it.
  Clock::time_point window_start;
  size_t window_start_bytes = 0;
  fs::path temp_path;
  FilePtr file;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  CURLM* multi = nullptr;  // set while the transfer belongs to it
  char error[CURL_ERROR_SIZE] = {};
  std::string status;
  bool bad_status = false;
  bool stalled = false;
  bool too_slow = false;
  bool cancelled = false;
  std::string redirect_error;
  int write_errno = 0;
  Clock::time_point last_progress;
};

// The result of an ended transfer, before its file is put in place.
Expected<void> Outcome(const Transfer& t, CURLcode result, const DownloadOptions& options) {
  if (t.cancelled) return Fail(kCancelledMessage);
  if (!t.redirect_error.empty()) return Fail("Get \"%s\": %s", t.url, t.redirect_error);
  long code = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
  if (t.bad_status || (result == CURLE_OK && code != 200)) {
    std::string status = t.status.empty() ? std::to_string(code) : t.status;
    return Fail("bad status: %s", status);
  }
  if (t.write_errno != 0) return Fail("write: %s", ErrnoText(t.write_errno));
  if (t.too_large) {
    return Fail("Get \"%s\": the file is larger than %d bytes", t.url, options.max_bytes);
  }
  if (t.stalled) {
    return Fail("Get \"%s\": no data received for %d seconds", t.url,
                std::chrono::duration_cast<std::chrono::seconds>(options.stall_timeout).count());
  }
  if (t.too_slow) {
    return Fail("Get \"%s\": less than %d bytes per second received over %d seconds", t.url,
                options.min_rate_bytes_per_second,
                std::chrono::duration_cast<std::chrono::seconds>(options.min_rate_window).count());
  }
  if (result != CURLE_OK) return Fail("Get \"%s\": %s", t.url, net::CurlErrorText(result, t.error));
  return {};
}

// Fails when the received bytes are not the file the service listed.
Expected<void> CheckDigest(Transfer& t) {
  if (t.expected_md5.empty()) return {};
  std::string actual = HexDigest(t.md5.get());
  if (platform::EqualIgnoringCase(actual, t.expected_md5)) return {};
  return Fail("Get \"%s\": download incomplete or damaged: MD5 %s, listed %s (%d bytes received)",
              t.url, actual, t.expected_md5, t.received);
}

// Moves a complete download into place, or removes its temporary file.
Expected<void> Finish(Transfer& t, CURLcode result, const DownloadOptions& options) {
  auto outcome = Outcome(t, result, options);
  if (outcome) outcome = CheckDigest(t);
  if (!outcome) {
    t.Discard();
    return outcome;
  }
  // Data still buffered must reach the file before it may replace the destination.
  std::FILE* raw = t.file.release();
  bool flushed = std::fflush(raw) == 0;
  int flush_errno = errno;
  bool closed = std::fclose(raw) == 0;
  if (!flushed || !closed) {
    int error = flushed ? errno : flush_errno;
    t.Discard();
    return Fail("write %s: %s", t.destination, ErrnoText(error));
  }
  if (t.before_replace) {
    if (auto ready = t.before_replace(t.destination); !ready) {
      t.Discard();
      return ready;
    }
  }
  std::error_code ec;
  fs::rename(t.temp_path, t.destination, ec);
  if (ec) {
    std::string message = ec.message();
    t.Discard();
    return Fail("rename %s: %s", t.destination, message);
  }
  t.temp_path.clear();
  return {};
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

bool IsCancelled(const Error& error) { return error.message == kCancelledMessage; }

struct Downloader::Impl {
  explicit Impl(DownloadOptions options) : options(options) {}
  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Opens the temporary file and hands the transfer to the multi handle; no request is made
  // when the destination is unusable.
  Expected<std::unique_ptr<Transfer>> Start(size_t index, const DownloadRequest& request) {
    std::error_code ec;
    if (fs::is_directory(request.destination, ec)) {
      return Fail("open %s: %s", request.destination, ErrnoText(EISDIR));
    }
    auto temp = CreateTempBeside(request.destination);
    if (!temp) return std::unexpected(temp.error());
    auto t = std::make_unique<Transfer>();
    t->index = index;
    t->destination = request.destination;
    t->before_replace = request.before_replace;
    t->url = request.url;
    t->hop_url = request.url;
    t->expected_md5 = request.md5;
    t->max_bytes = options.max_bytes;
    if (!t->md5 || EVP_DigestInit_ex(t->md5.get(), EVP_md5(), nullptr) != 1) {
      return Fail("Get \"%s\": MD5 digest not available", request.url);
    }
    t->temp_path = std::move(temp->first);
    t->file = std::move(temp->second);
    t->easy.reset(curl_easy_init());
    if (!t->easy) return Fail("Get \"%s\": cannot create a transfer", request.url);
    CURL* easy = t->easy.get();
    net::ApplyCommonOptions(easy);
    curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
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
    t->last_progress = Clock::now();
    t->window_start = t->last_progress;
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
    auto hop = net::NextRedirect(t.url, t.hop_url, target, t.redirects);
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
  const auto stall = options.stall_timeout;
  const auto window = options.min_rate_window;
  const size_t window_floor = static_cast<size_t>(
      options.min_rate_bytes_per_second *
      std::chrono::duration_cast<std::chrono::duration<double>>(window).count());
  auto is_cancelled = [&options] { return options.cancelled && options.cancelled(); };
  std::vector<std::unique_ptr<Transfer>> active;
  size_t next = 0;
  while (next < requests.size() || !active.empty()) {
    if (is_cancelled()) {
      for (auto& t : active) {
        t->cancelled = true;
        results[t->index] = Finish(*t, CURLE_ABORTED_BY_CALLBACK, options);
      }
      active.clear();
      for (; next < requests.size(); ++next) results[next] = Fail(kCancelledMessage);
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
        results[t->index] = Fail("Get \"%s\": %s", t->url, curl_multi_strerror(code));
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
      results[(*it)->index] = Finish(**it, result, options);
      active.erase(it);
    }
    auto now = Clock::now();
    auto wait = options.cancelled ? kCancelPollWait : kMaxWait;
    for (auto it = active.begin(); it != active.end();) {
      auto& t = **it;
      if (now - t.window_start >= window) {
        t.too_slow = t.received - t.window_start_bytes < window_floor;
        t.window_start = now;
        t.window_start_bytes = t.received;
      }
      t.stalled = now - t.last_progress >= stall;
      if (t.stalled || t.too_slow) {
        results[t.index] = Finish(t, CURLE_OPERATION_TIMEDOUT, options);
        it = active.erase(it);
        continue;
      }
      wait = std::min(wait,
                      std::chrono::ceil<std::chrono::milliseconds>(t.last_progress + stall - now));
      wait = std::min(wait,
                      std::chrono::ceil<std::chrono::milliseconds>(t.window_start + window - now));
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

Expected<void> Downloader::Download(const std::string& destination, const std::string& url,
                                    const std::string& expected_md5) {
  DownloadRequest request{destination, url, expected_md5};
  return DownloadAll(std::span(&request, 1)).front();
}

}  // namespace zandrel::files
