#pragma once
// WinHTTP pieces shared by the HTTP helper and the downloader on Windows.

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zandrel::net::winhttp {

// An open WinHTTP handle, closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
    h_ = nullptr;
  }
  HINTERNET Release() { return std::exchange(h_, nullptr); }

 private:
  HINTERNET h_ = nullptr;
};

// A session with the system's proxy settings; certificates are always checked by WinHTTP.
// `agent` may be empty (then no User-Agent is sent unless a request sets one). `flags` are
// WinHttpOpen's: WINHTTP_FLAG_ASYNC for a session whose calls end through a status callback.
Handle OpenSession(std::wstring_view agent = {}, DWORD flags = 0);

// The text of a WinHTTP or system error code: a WinHTTP code's message from winhttp.dll (or
// the same words where the system has none) with the number, "The server name or address
// could not be resolved (12007)"; a system code's message as platform::win::ErrorText gives it.
std::string ErrorText(DWORD code);

// One request of one hop and, once it is in, its answer's headers.
struct Exchange {
  Handle connection;
  Handle request;
  long status_code = 0;
  std::string status;  // "404 Not Found"
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header (any letter case), empty when absent.
  std::string Header(std::string_view name) const;
  // The body's length as the answer announced it; none without a valid Content-Length or
  // with a Transfer-Encoding. A body that ends short of it is cut off, not complete.
  std::optional<size_t> ContentLength() const;
};

// Opens a GET for `url` with the header lines (UTF-8 "Name: value" each) on the session,
// ready to be sent. WinHTTP follows no redirects on it: each hop passes our own checks.
Expected<Exchange> Open(HINTERNET session, const std::string& url,
                        const std::vector<std::string>& header_lines);

// Takes the status and headers of the answer that arrived on `request` into `exchange`.
void ReadAnswer(HINTERNET request, Exchange& exchange);

// Sends a GET for `url` with the header lines on a synchronous session and waits for the
// answer's headers, all within `time_left` (none when zero). Redirects are not followed.
// Fails with the system's text of the error.
Expected<Exchange> Send(HINTERNET session, const std::string& url,
                        const std::vector<std::string>& header_lines,
                        std::chrono::milliseconds time_left,
                        std::chrono::milliseconds receive_timeout);

// Sets the time limit of the calls still to come on the request.
void SetTimeLeft(HINTERNET request, std::chrono::milliseconds left,
                 std::chrono::milliseconds receive_timeout);

// The absolute address that a Location header value points to from `base`.
std::string ResolveLocation(std::string_view base, std::string_view location);

}  // namespace zandrel::net::winhttp
