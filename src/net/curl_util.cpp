#include "net/curl_util.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "net/url.h"
#include "platform/text.h"

namespace zandrel::net {

void EnsureCurlInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

void ApplyCommonOptions(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The portable release runs on libcurl older than 7.85 too (Debian 11 has 7.74), which
  // knows only the bit masks that the newer ones have deprecated.
  if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_UNKNOWN_OPTION ||
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_UNKNOWN_OPTION) {
    constexpr long kHttpOnly = CURLPROTO_HTTP | CURLPROTO_HTTPS;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, kHttpOnly);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, kHttpOnly);
#pragma GCC diagnostic pop
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
}

// Scheme, host and port of an absolute URL (the scheme's default port when none is given);
// nullopt when it does not parse.
std::optional<UrlOrigin> OriginOf(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlOrigin origin;
  auto part = [&handle](CURLUPart which, unsigned flags, std::string* out) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return false;
    *out = platform::AsciiLower(text);
    curl_free(text);
    return true;
  };
  if (!part(CURLUPART_SCHEME, 0, &origin.scheme) || !part(CURLUPART_HOST, 0, &origin.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &origin.port)) {
    return std::nullopt;
  }
  return origin;
}

std::string CurlErrorText(CURLcode code, const char* error_buffer) {
  if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

}  // namespace zandrel::net
