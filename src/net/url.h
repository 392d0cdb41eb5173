#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zandrel::net {

// Scheme, host and port of an absolute URL, in lower case, the scheme's default port filled
// in when none is given.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const UrlOrigin&) const = default;
};

// nullopt when `url` does not parse as an absolute URL. Parsed by the HTTP library of the
// platform (libcurl, WinHTTP), so that checks and requests read an address alike.
std::optional<UrlOrigin> OriginOf(std::string_view url);

}  // namespace zandrel::net
