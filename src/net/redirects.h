#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace zandrel::net {

// The most redirects one request follows.
inline constexpr int kMaxRedirects = 10;

// Whether a status code is a redirect that is followed (with a Location header).
bool IsFollowedRedirect(long code);

// The next hop of a redirect chain that began at `original` and whose answer from `current`
// sent it to `target` (the absolute address resolved from the Location header), after
// `followed` redirects so far. Fails after kMaxRedirects redirects, for a scheme other than
// http and https, and for a step from https down to http.
struct RedirectHop {
  std::string url;
  // Whether `url` has the scheme, host and port of `original`: headers that carry
  // credentials are sent only then.
  bool same_origin = false;
};
Expected<RedirectHop> NextRedirect(std::string_view original, std::string_view current,
                                   std::string_view target, int followed);

// Whether two absolute URLs share scheme, host and port (default ports filled in).
bool SameOrigin(std::string_view a, std::string_view b);

// "404 Not Found" from a status line such as "HTTP/1.1 404 Not Found"; a line without a
// reason phrase (HTTP/2) gets the standard phrase of its code. Empty when `line` is no
// status line.
std::string StatusTextFromLine(std::string_view line);

// The standard reason phrase of a status code, empty when unknown.
std::string_view ReasonPhrase(long code);

}  // namespace zandrel::net
