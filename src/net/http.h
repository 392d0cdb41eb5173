#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/build_info.h"
#include "core/error.h"
#include "core/json_util.h"

namespace zandrel::net {

// Request headers, one value per canonical name.
using HeaderMap = std::map<std::string, std::string>;

// The canonical form of a header name: the first letter and every letter after a hyphen in
// upper case, all others in lower case ("api-key" -> "Api-Key"). A name with characters that
// are not allowed in header names is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// A response body as error texts quote it: at most `max_bytes` bytes, cut before a whole
// UTF-8 character and marked with "…" where it was cut.
inline constexpr size_t kBodyExcerptBytes = 200;
std::string BodyExcerpt(std::string_view body, size_t max_bytes = kBodyExcerptBytes);

// A header line or value without the blanks around it and the line end after it.
std::string_view TrimHeaderText(std::string_view text);

// The user's API key as it is now (the settings hold it; it may change between requests).
using ApiKeySource = std::function<std::string()>;

// Builds the client's request headers; asks for the API key anew for every call.
class HeadersHelper {
 public:
  HeadersHelper(ApiKeySource api_key, const core::BuildInfo* build_info)
      : api_key_(std::move(api_key)), build_info_(build_info) {}

  HeaderMap GetAnonymousHeaders() const;   // User-Agent
  HeaderMap GetAuthorizedHeaders() const;  // User-Agent and Api-Key (also when empty)
  HeaderMap GetHeaders(bool authorized) const;

  // "zandrel-client <version> <commit>".
  std::string userAgent() const;

 private:
  ApiKeySource api_key_;
  const core::BuildInfo* build_info_;
};

class Transfer;
class HttpEngine;

// An answer whose headers have arrived; the body is read on demand. The time limit of the
// request keeps running while the body is read. Must not outlive the HttpHelper that made it.
class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  long StatusCode() const;
  // Code and reason phrase, e.g. "404 Not Found".
  const std::string& Status() const;
  // The first value of a response header (any letter case), empty when absent.
  std::string Header(std::string_view name) const;

  // Reads up to buffer.size() bytes of the body; 0 at its end.
  Expected<size_t> Read(std::span<char> buffer);
  // Reads the rest of the body; fails when it is longer than max_bytes.
  Expected<std::string> ReadAll(size_t max_bytes);
  // Ends the exchange; reading afterwards gives the end of the body. Also done on destruction.
  void Close();

 private:
  std::unique_ptr<Transfer> transfer_;
};

struct HttpOptions {
  // Covers the whole exchange: connecting, redirects, headers and reading the body.
  std::chrono::milliseconds time_limit{10'000};
  // The most body bytes held in memory for decoding.
  size_t max_json_body = 64u << 20;
};

// GET requests to the service and the release host with the client's headers, a time limit,
// and JSON decoding, over the system's HTTP engine (libcurl, WinHTTP). Shared by all tasks;
// holds no per-request state.
class HttpHelper {
 public:
  explicit HttpHelper(HeadersHelper headers, HttpOptions options = {});
  ~HttpHelper();
  HttpHelper(const HttpHelper&) = delete;
  HttpHelper& operator=(const HttpHelper&) = delete;

  const HeadersHelper& headers() const { return headers_; }

  // Sends the request and returns once the answer's headers have arrived, whatever the
  // status. The caller reads the body.
  Expected<std::unique_ptr<HttpResponse>> HttpGet(const std::string& url, bool authorized) const;

  // GETs `url` and decodes a 200 answer's JSON body into `target`.
  template <typename T>
  Expected<void> UnmarshalJSONFromHttpGet(const std::string& url, bool authorized,
                                          T* target) const {
    auto body = GetJsonBody(url, authorized);
    if (!body) return std::unexpected(body.error());
    if (auto decoded = json_util::DecodeTextInto(*body, *target); !decoded) {
      return Fail("error unmarshaling %s : %s", BodyExcerpt(*body), decoded.error().message);
    }
    return {};
  }

 private:
  Expected<std::unique_ptr<HttpResponse>> Get(const std::string& url,
                                              const HeaderMap& headers) const;
  Expected<std::string> GetJsonBody(const std::string& url, bool authorized) const;

  HeadersHelper headers_;
  HttpOptions options_;
  std::unique_ptr<HttpEngine> engine_;
};

std::unique_ptr<HttpHelper> NewHttpHelper(ApiKeySource api_key, const core::BuildInfo* build_info);

}  // namespace zandrel::net
