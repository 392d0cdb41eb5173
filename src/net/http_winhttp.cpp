// The HTTP helper on Windows: WinHTTP, which brings the system's proxy settings and
// certificate store. Same behaviour as the libcurl form: the client's headers, one time limit
// over the whole exchange, redirects followed by our own rules, the body read on demand.
#include "net/http.h"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>

#include "net/redirects.h"
#include "net/winhttp_util.h"

namespace zandrel::net {

namespace {

using Clock = std::chrono::steady_clock;

// The header that carries the user's API key: sent only to the origin asked for.
constexpr char kApiKeyHeader[] = "Api-Key";

std::vector<std::string> HeaderLines(const HeaderMap& headers, bool credentials) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : headers) {
    std::string key = CanonicalHeaderKey(name);
    if (!credentials && key == kApiKeyHeader) continue;
    lines.push_back(key + ": " + value);
  }
  return lines;
}

}  // namespace

class Transfer {
 public:
  Transfer(std::string url, HeaderMap headers, const HttpOptions& options, HINTERNET session)
      : url_(std::move(url)),
        headers_to_send_(std::move(headers)),
        session_(session),
        deadline_(Clock::now() + options.time_limit) {}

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
        std::string length = exchange_.Header("Content-Length");
        if (!length.empty() && exchange_.Header("Transfer-Encoding").empty() &&
            length.find_first_not_of("0123456789") == std::string::npos && length.size() < 19) {
          expected_length_ = std::stoull(length);
        }
        return {};
      }
      auto hop =
          NextRedirect(url_, hop_url, winhttp::ResolveLocation(hop_url, location), redirects);
      if (!hop) return Fail("Get \"%s\": %s", url_, hop.error().message);
      hop_url = hop->url;
      credentials = hop->same_origin;
    }
  }

  Expected<size_t> Read(std::span<char> buffer) {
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

  void Close() {
    closed_ = true;
    exchange_.request.Reset();
    exchange_.connection.Reset();
  }

  long status_code() const { return exchange_.status_code; }
  const std::string& status() const { return exchange_.status; }
  std::string Header(std::string_view name) const { return exchange_.Header(name); }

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

// ---- HttpResponse ----

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::~HttpResponse() = default;

long HttpResponse::StatusCode() const { return transfer_->status_code(); }
const std::string& HttpResponse::Status() const { return transfer_->status(); }
std::string HttpResponse::Header(std::string_view name) const { return transfer_->Header(name); }

Expected<size_t> HttpResponse::Read(std::span<char> buffer) { return transfer_->Read(buffer); }

void HttpResponse::Close() { transfer_->Close(); }

// ---- HttpHelper ----

// One WinHTTP session for all requests of a helper: it keeps connections and TLS sessions
// for reuse and may be used from any thread.
struct HttpHelper::Share {
  winhttp::Handle session = winhttp::OpenSession();
};

HttpHelper::HttpHelper(HeadersHelper headers, HttpOptions options)
    : headers_(headers), options_(options), share_(std::make_unique<Share>()) {}

HttpHelper::~HttpHelper() = default;

Expected<std::unique_ptr<HttpResponse>> HttpHelper::Get(const std::string& url,
                                                        const HeaderMap& headers) const {
  for (const auto& [name, value] : headers) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Fail("Get \"%s\": invalid header field value for \"%s\"", url,
                  CanonicalHeaderKey(name));
    }
  }
  if (!share_->session) {
    return Fail("Get \"%s\": %s", url, winhttp::ErrorText(::GetLastError()));
  }
  auto transfer = std::make_unique<Transfer>(url, headers, options_, share_->session.get());
  if (auto started = transfer->Start(); !started) return std::unexpected(started.error());
  return std::make_unique<HttpResponse>(std::move(transfer));
}

Expected<std::unique_ptr<HttpResponse>> HttpHelper::HttpGet(const std::string& url,
                                                            bool authorized) const {
  return Get(url, headers_.GetHeaders(authorized));
}

Expected<std::string> HttpHelper::GetJsonBody(const std::string& url, bool authorized) const {
  HeaderMap headers = headers_.GetHeaders(authorized);
  headers["Accept-Encoding"] = "application/json";
  auto response = Get(url, headers);
  if (!response) return std::unexpected(response.error());
  if ((*response)->StatusCode() != 200) {
    return Fail("invalid status code %d", (*response)->StatusCode());
  }
  return (*response)->ReadAll(options_.max_json_body);
}

std::unique_ptr<HttpHelper> NewHttpHelper(const settings::Settings* settings,
                                          const core::BuildInfo* build_info) {
  return std::make_unique<HttpHelper>(HeadersHelper(settings, build_info));
}

}  // namespace zandrel::net
