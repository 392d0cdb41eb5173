/*
 * Builds the header fields of outgoing requests and tidies header and body text. HeadersHelper
 * makes a map of headers, and HeaderFieldsForHop turns such a map into the list for one hop,
 * leaving out the API key when the hop gets no credentials. That filter compares canonical names,
 * so kApiKeyHeader must itself stay in canonical form.
 */
#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "net/http.h"
#include "net/http_engine.h"
#include "platform/text.h"

namespace zandrel::net {

namespace {

// The header that carries the user's API key: sent only to the origin asked for.
constexpr char kApiKeyHeader[] = "Api-Key";

bool IsTokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  // strchr also finds the terminating NUL, which the second test keeps out.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // An empty name, or one with a non-token character such as a space, comes back unchanged.
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
    return std::string(name);
  }
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A letter is raised only at the start or after a hyphen: "aPI-kEY" becomes "Api-Key".
    upper = c == '-';
  }
  return key;
}

std::string BodyExcerpt(std::string_view body, size_t max_bytes) {
  if (body.size() <= max_bytes) return std::string(body);
  // body[cut] is in range, as the body is longer than max_bytes. With a limit of 4, "abcé" (5
  // bytes) backs up to 3 and gives "abc" and the ellipsis, which is not counted in the limit.
  size_t cut = max_bytes;
  // Back up over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "\u2026";
}

std::string_view TrimHeaderText(std::string_view text) {
  return platform::TrimRight(platform::TrimLeft(text, platform::kHttpSpace), " \t\r\n");
}

std::vector<std::pair<std::string, std::string>> HeaderFieldsForHop(const HeaderMap& headers,
                                                                    bool credentials) {
  std::vector<std::pair<std::string, std::string>> fields;
  fields.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    std::string key = CanonicalHeaderKey(name);
    // Tested on the canonical key, so "api-key" is held back too.
    if (!credentials && key == kApiKeyHeader) continue;
    fields.emplace_back(std::move(key), value);
  }
  return fields;
}

// ---- HeadersHelper ----

std::string HeadersHelper::userAgent() const {
  return fmt::sprintf("zandrel-client %s %s", build_info_->Version, build_info_->Commit);
}

HeaderMap HeadersHelper::GetAnonymousHeaders() const {
  return HeaderMap{{"User-Agent", userAgent()}};
}

HeaderMap HeadersHelper::GetAuthorizedHeaders() const {
  HeaderMap headers = GetAnonymousHeaders();
  // The key is asked for on each call, not kept here.
  headers[kApiKeyHeader] = api_key_();
  return headers;
}

HeaderMap HeadersHelper::GetHeaders(bool authorized) const {
  return authorized ? GetAuthorizedHeaders() : GetAnonymousHeaders();
}

}  // namespace zandrel::net
