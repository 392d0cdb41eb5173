#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "net/http.h"
#include "platform/text.h"

namespace zandrel::net {

namespace {

bool IsTokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
    return std::string(name);
  }
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return key;
}

std::string BodyExcerpt(std::string_view body, size_t max_bytes) {
  if (body.size() <= max_bytes) return std::string(body);
  size_t cut = max_bytes;
  // Back up over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "\u2026";
}

std::string_view TrimHeaderText(std::string_view text) {
  return platform::TrimRight(platform::TrimLeft(text, platform::kHttpSpace), " \t\r\n");
}

Expected<std::string> HttpResponse::ReadAll(size_t max_bytes) {
  std::string body;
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

// ---- HeadersHelper ----

std::string HeadersHelper::userAgent() const {
  return fmt::sprintf("zandrel-client %s %s", build_info_->Version, build_info_->Commit);
}

HeaderMap HeadersHelper::GetAnonymousHeaders() const {
  return HeaderMap{{"User-Agent", userAgent()}};
}

HeaderMap HeadersHelper::GetAuthorizedHeaders() const {
  HeaderMap headers = GetAnonymousHeaders();
  headers["Api-Key"] = settings_->Get().ApiKey;
  return headers;
}

HeaderMap HeadersHelper::GetHeaders(bool authorized) const {
  return authorized ? GetAuthorizedHeaders() : GetAnonymousHeaders();
}

}  // namespace zandrel::net
