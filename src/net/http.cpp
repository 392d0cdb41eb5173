// The HTTP helper's own part, the same over every engine: the request's headers and their
// checks, the answer handed to the caller, JSON bodies.
#include "net/http.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "net/http_engine.h"

namespace zandrel::net {

// ---- HttpResponse ----

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defaulted here and not in the header, which only forward-declares Transfer: unique_ptr needs the
// complete type to delete it.
HttpResponse::~HttpResponse() = default;

long HttpResponse::StatusCode() const { return transfer_->StatusCode(); }
const std::string& HttpResponse::Status() const { return transfer_->Status(); }
std::string HttpResponse::Header(std::string_view name) const { return transfer_->Header(name); }

Expected<size_t> HttpResponse::Read(std::span<char> buffer) { return transfer_->Read(buffer); }

Expected<std::string> HttpResponse::ReadAll(size_t max_bytes) {
  std::string body;
  // Room for the announced length, within the limit, is made at once: a body of megabytes is
  // then not copied over and over as it grows. The length is only a hint; the read decides.
  const std::string length = Header("Content-Length");
  uint64_t announced = 0;
  auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), announced);
  if (error == std::errc() && end == length.data() + length.size()) {
    body.reserve(static_cast<size_t>(std::min<uint64_t>(announced, max_bytes)));
  }
  std::array<char, 64 * 1024> chunk;
  while (true) {
    auto n = Read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return body;
    if (body.size() + *n > max_bytes) {
      Close();
      return Fail("response body is larger than %d bytes", max_bytes);
    }
    body.append(chunk.data(), *n);
  }
}

void HttpResponse::Close() { transfer_->Close(); }

// ---- HttpHelper ----

HttpHelper::HttpHelper(HeadersHelper headers, HttpOptions options)
    : headers_(std::move(headers)), options_(options), engine_(NewHttpEngine()) {}

HttpHelper::~HttpHelper() = default;

Expected<std::unique_ptr<HttpResponse>> HttpHelper::Get(const std::string& url,
                                                        const HeaderMap& headers) const {
  // A line break in a value would start a header (or a request) of its own.
  for (const auto& [name, value] : headers) {
    // The explicit length 3 keeps the NUL in the search set; built from the plain literal, the
    // view would end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Fail("Get \"%s\": invalid header field value for \"%s\"", url,
                  CanonicalHeaderKey(name));
    }
  }
  auto transfer = engine_->Get(url, headers, options_.time_limit);
  if (!transfer) return std::unexpected(transfer.error());
  return std::make_unique<HttpResponse>(std::move(*transfer));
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
  // Only 200 counts: a 204 or 206 is an error too. Returning destroys the response, which ends the
  // exchange with its body unread.
  if ((*response)->StatusCode() != 200) {
    return Fail("invalid status code %d", (*response)->StatusCode());
  }
  return (*response)->ReadAll(options_.max_json_body);
}

// `build_info` is kept as a plain pointer, so it must outlive the helper.
std::unique_ptr<HttpHelper> NewHttpHelper(ApiKeySource api_key, const core::BuildInfo* build_info) {
  return std::make_unique<HttpHelper>(HeadersHelper(std::move(api_key), build_info));
}

}  // namespace zandrel::net
