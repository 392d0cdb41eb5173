// The HTTP engine on Linux: libcurl, each GET driven step by step through a multi handle of its
// own, so that the body is read on demand.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "net/curl_util.h"
#include "net/http_engine.h"
#include "platform/text.h"

namespace zandrel::net {

namespace {

// The header lines of one hop of a request.
curl_slist* HeaderList(const HeaderMap& headers, bool credentials) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next != nullptr) list = next;
  };
  // libcurl's own default; the client's requests carry only their own headers.
  append("Accept:");
  for (const auto& [key, value] : HeaderFieldsForHop(headers, credentials)) {
    // "Name;" is libcurl's way to send a header with an empty value.
    append(value.empty() ? key + ";" : key + ": " + value);
  }
  return list;
}

class CurlTransfer final : public Transfer {
 public:
  CurlTransfer(std::string url, HeaderMap headers, std::chrono::milliseconds time_limit,
               CURLSH* share)
      : url_(std::move(url)),
        hop_url_(url_),
        headers_to_send_(std::move(headers)),
        deadline_(std::chrono::steady_clock::now() + time_limit) {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    ApplyCommonOptions(easy_);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (share != nullptr) curl_easy_setopt(easy_, CURLOPT_SHARE, share);
    BeginHop(/*credentials=*/true);
  }

  ~CurlTransfer() override { Close(); }

  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Drives the exchange until the final answer's headers are in (or it ended).
  Expected<void> Start() {
    while (!headers_done_ && !finished_) {
      if (auto step = Step(); !step) return step;
    }
    if (finished_ && result_ != CURLE_OK && !headers_done_) return Failure();
    if (!headers_done_) {
      // Ended without any answer headers we recognised (should not happen with HTTP).
      return Fail("Get \"%s\": no response", url_);
    }
    // From here on the body is read as the caller asks for it.
    waiting_for_headers_ = false;
    return {};
  }

  Expected<size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return size_t{0};
    while (pending_pos_ == pending_.size() && !finished_ && !closed_) {
      if (auto step = Step(); !step) return std::unexpected(step.error());
    }
    if (pending_pos_ < pending_.size()) {
      size_t n = std::min(buffer.size(), pending_.size() - pending_pos_);
      std::memcpy(buffer.data(), pending_.data() + pending_pos_, n);
      pending_pos_ += n;
      if (pending_pos_ == pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
      }
      return n;
    }
    if (finished_ && result_ != CURLE_OK) return std::unexpected(Failure().error());
    return size_t{0};
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(header_list_);
    header_list_ = nullptr;
    pending_.clear();
    pending_pos_ = 0;
  }

  long StatusCode() const override { return status_code_; }
  const std::string& Status() const override { return status_; }
  std::string Header(std::string_view name) const override {
    for (const auto& [key, value] : headers_) {
      if (platform::EqualIgnoringCase(key, name)) return value;
    }
    return "";
  }

 private:
  Expected<void> Step() {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) return Fail("Get \"%s\": %s", url_, curl_multi_strerror(mc));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    if (finished_ && result_ == CURLE_OK && redirecting_) {
      if (auto followed = FollowRedirect(); !followed) return followed;
    }
    if (finished_ || pending_pos_ < pending_.size() || (waiting_for_headers_ && headers_done_)) {
      return {};
    }
    // Waits for socket activity or libcurl's next timer (which includes the time limit).
    mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) return Fail("Get \"%s\": %s", url_, curl_multi_strerror(mc));
    return {};
  }

  // Sends the request of the current hop, with the time left of the whole exchange.
  void BeginHop(bool credentials) {
    curl_slist_free_all(header_list_);
    header_list_ = HeaderList(headers_to_send_, credentials);
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    curl_easy_setopt(easy_, CURLOPT_URL, hop_url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, std::max<long>(left.count(), 1));
    curl_multi_add_handle(multi_, easy_);
  }

  // Moves on to where a redirect answer points, if the redirect rules allow it.
  Expected<void> FollowRedirect() {
    char* target = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target);
    if (target == nullptr) {
      redirecting_ = false;
      return Fail("Get \"%s\": redirect without a usable Location", url_);
    }
    auto hop = NextRedirect(url_, hop_url_, target, redirects_);
    if (!hop) return Fail("Get \"%s\": %s", url_, hop.error().message);
    ++redirects_;
    curl_multi_remove_handle(multi_, easy_);
    hop_url_ = hop->url;
    finished_ = false;
    redirecting_ = false;
    headers_.clear();
    status_.clear();
    BeginHop(hop->same_origin);
    return {};
  }

  std::unexpected<Error> Failure() const {
    return Fail("Get \"%s\": %s", url_, CurlErrorText(result_, error_));
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    // The body of a redirect answer is not kept.
    if (self->redirecting_) return size * count;
    self->headers_done_ = true;
    self->pending_.append(data, size * count);
    return size * count;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new answer block (after a redirect or an interim answer) replaces the last one.
      self->headers_.clear();
      self->status_ = StatusTextFromLine(line);
      return line.size();
    }
    if (TrimHeaderText(line).empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      bool redirected = IsFollowedRedirect(code) && !self->Header("Location").empty();
      if (redirected) {
        self->redirecting_ = true;
      } else if (code >= 200) {
        self->status_code_ = code;
        self->headers_done_ = true;
      }
      return line.size();
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      self->headers_.emplace_back(CanonicalHeaderKey(TrimHeaderText(line.substr(0, colon))),
                                  std::string(TrimHeaderText(line.substr(colon + 1))));
    }
    return line.size();
  }

  std::string url_;      // the address asked for
  std::string hop_url_;  // the address of the current hop of a redirect chain
  HeaderMap headers_to_send_;
  std::chrono::steady_clock::time_point deadline_;
  int redirects_ = 0;
  bool redirecting_ = false;
  curl_slist* header_list_ = nullptr;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  std::string pending_;
  size_t pending_pos_ = 0;
  bool waiting_for_headers_ = true;
  bool headers_done_ = false;
  bool finished_ = false;
  bool closed_ = false;
  CURLcode result_ = CURLE_OK;
  long status_code_ = 0;
  std::string status_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// DNS answers and TLS sessions shared by all requests of one helper, guarded for threads.
struct Share {
  Share() {
    EnsureCurlInitialized();
    handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(handle); }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mutexes[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->mutexes[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    return i < kLocks ? i : 0;
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* handle = nullptr;
  std::array<std::mutex, kLocks> mutexes;
};

class CurlEngine final : public HttpEngine {
 public:
  Expected<std::unique_ptr<Transfer>> Get(const std::string& url, const HeaderMap& headers,
                                          std::chrono::milliseconds time_limit) const override {
    auto transfer = std::make_unique<CurlTransfer>(url, headers, time_limit, share_.handle);
    if (auto started = transfer->Start(); !started) return std::unexpected(started.error());
    return transfer;
  }

 private:
  Share share_;
};

}  // namespace

std::unique_ptr<HttpEngine> NewHttpEngine() { return std::make_unique<CurlEngine>(); }

}  // namespace zandrel::net
