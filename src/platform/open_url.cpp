/*
 * Checks an address by its text alone, looking nothing up. Size comes first, then bytes, scheme
 * and host; the first failure returns its message. Error text quotes the address through Shown,
 * which masks control bytes and keeps at most 200 bytes before "...".
 */
#include "platform/open_url.h"

#include <string>

#include "platform/text.h"

namespace zandrel::platform {

namespace {

constexpr size_t kMaxUrlLength = 8192;

// Printable, shortened form of outside text for error messages.
std::string Shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  }
  if (text.size() > 200) out += "...";
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

Expected<void> CheckBrowserUrl(std::string_view url) {
  if (url.empty()) return Fail("refused to open an empty address");
  if (url.size() > kMaxUrlLength)
    return Fail("refused to open an address of %d bytes", static_cast<int>(url.size()));
  // Unsigned, so UTF-8 bytes from 0x80 up pass; a signed char would make them negative and
  // refused.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) {
      return Fail("refused to open \"%s\": blanks and control characters are not allowed",
                  Shown(url));
    }
  }
  std::string_view rest;
  if (StartsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return Fail("refused to open \"%s\": only http and https addresses are opened", Shown(url));
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host.front() == ':') {
    return Fail("refused to open \"%s\": the address has no host", Shown(url));
  }
  return {};
}

}  // namespace zandrel::platform
