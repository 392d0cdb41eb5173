// The HTTP engine on Windows: WinHTTP, which brings the system's proxy settings and
// certificate store. Same behaviour as the libcurl engine: one time limit over the whole
// exchange, redirects followed by our own rules, the body read on demand.
#include <algorithm>
#include <optional>

#include "net/http_engine.h"
#include "net/redirects.h"
#include "net/winhttp_util.h"

namespace zandrel::net {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> HeaderLines(const HeaderMap& headers, bool credentials) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : HeaderFieldsForHop(headers, credentials)) {
    lines.push_back(key + ": " + value);
  }
  return lines;
}

class WinHttpTransfer final : public Transfer {
 public:
  WinHttpTransfer(std::string url, HeaderMap headers, std::chrono::milliseconds time_limit,
                  HINTERNET session)
      : url_(std::move(url)),
        headers_to_send_(std::move(headers)),
        session_(session),
        deadline_(Clock::now() + time_limit) {}

  // Sends the request and follows redirects until an answer that is not one.
  Expected<void> Start() {
    std::string hop_url = url_;
    bool credentials = true;
    for (int redirects = 0;; ++redirects) {
      auto left = TimeLeft();
      if (!left) return std::unexpected(left.error());
      auto exchange = winhttp::Send(session_, hop_url, HeaderLines(headers_to_send_, credentials),
                                    *left, std::chrono::milliseconds(0));
      if (!exchange) return Fail("Get \"%s\": %s", url_, exchange.error().message);
      std::string location = exchange->Header("Location");
      if (!IsFollowedRedirect(exchange->status_code) || location.empty()) {
        exchange_ = std::move(*exchange);
        expected_length_ = exchange_.ContentLength();
        return {};
      }
      auto hop =
          NextRedirect(url_, hop_url, winhttp::ResolveLocation(hop_url, location), redirects);
      if (!hop) return Fail("Get \"%s\": %s", url_, hop.error().message);
      hop_url = hop->url;
      credentials = hop->same_origin;
    }
  }

  Expected<size_t> Read(std::span<char> buffer) override {
    if (buffer.empty() || closed_ || !exchange_.request) return size_t{0};
    auto left = TimeLeft();
    if (!left) return std::unexpected(left.error());
    winhttp::SetTimeLeft(exchange_.request.get(), *left, std::chrono::milliseconds(0));
    // What has arrived, after waiting for the first bytes: a reader gets the body as it comes.
    DWORD available = 0;
    DWORD got = 0;
    if (!::WinHttpQueryDataAvailable(exchange_.request.get(), &available) ||
        (available > 0 &&
         !::WinHttpReadData(exchange_.request.get(), buffer.data(),
                            static_cast<DWORD>(std::min<size_t>(available, buffer.size())),
                            &got))) {
      return Fail("Get \"%s\": %s", url_, winhttp::ErrorText(::GetLastError()));
    }
    received_ += got;
    if (got == 0 && expected_length_ && received_ != *expected_length_) {
      return Fail("Get \"%s\": unexpected EOF", url_);
    }
    return static_cast<size_t>(got);
  }

  void Close() override {
    closed_ = true;
    exchange_.request.Reset();
    exchange_.connection.Reset();
  }

  long StatusCode() const override { return exchange_.status_code; }
  const std::string& Status() const override { return exchange_.status; }
  std::string Header(std::string_view name) const override { return exchange_.Header(name); }

 private:
  Expected<std::chrono::milliseconds> TimeLeft() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      return Fail("Get \"%s\": %s", url_, winhttp::ErrorText(ERROR_WINHTTP_TIMEOUT));
    }
    return left;
  }

  std::string url_;
  HeaderMap headers_to_send_;
  HINTERNET session_;
  Clock::time_point deadline_;
  winhttp::Exchange exchange_;
  std::optional<size_t> expected_length_;
  size_t received_ = 0;
  bool closed_ = false;
};

// One WinHTTP session for all requests of a helper: it keeps connections and TLS sessions
// for reuse and may be used from any thread.
class WinHttpEngine final : public HttpEngine {
 public:
  Expected<std::unique_ptr<Transfer>> Get(const std::string& url, const HeaderMap& headers,
                                          std::chrono::milliseconds time_limit) const override {
    if (!session_) return Fail("Get \"%s\": %s", url, winhttp::ErrorText(session_error_));
    auto transfer = std::make_unique<WinHttpTransfer>(url, headers, time_limit, session_.get());
    if (auto started = transfer->Start(); !started) return std::unexpected(started.error());
    return transfer;
  }

 private:
  winhttp::Handle session_ = winhttp::OpenSession();
  DWORD session_error_ = session_ ? 0 : ::GetLastError();
};

}  // namespace

std::unique_ptr<HttpEngine> NewHttpEngine() { return std::make_unique<WinHttpEngine>(); }

}  // namespace zandrel::net
