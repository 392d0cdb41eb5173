/*
 * Decides whether and where a redirect may lead, and turns status lines into status text, without
 * doing any network work itself. An engine first asks IsFollowedRedirect about an answer's code,
 * then passes the resolved address to NextRedirect, which either refuses it or returns the next
 * hop with its same-origin verdict. That verdict controls whether the next request carries
 * credentials. The functions keep no state, so the caller must count the redirects and remember
 * both the original and the current address.
 */
#include "net/redirects.h"

#include <fmt/printf.h>

#include "net/url.h"

namespace zandrel::net {


// Other 3xx codes, such as 300 and 304, are final answers even when they carry a Location header.
bool IsFollowedRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// An address that does not parse matches nothing, not even itself, so in doubt the answer is false
// and credentials stay behind.
bool SameOrigin(std::string_view a, std::string_view b) {
  auto first = OriginOf(a);
  auto second = OriginOf(b);
  return first && second && *first == *second;
}

Expected<RedirectHop> NextRedirect(std::string_view original, std::string_view current,
                                   std::string_view target, int followed) {
  // `followed` counts the redirects already taken, starting at 0: with a limit of 10, the calls
  // with 0 to 9 can pass and the one with 10 fails.
  if (followed >= kMaxRedirects) return Fail("stopped after %d redirects", kMaxRedirects);
  auto to = OriginOf(target);
  if (!to || (to->scheme != "http" && to->scheme != "https")) {
    return Fail("refused redirect to \"%s\": only http and https are followed", target);
  }
  auto from = OriginOf(current);
  // Only the downgrade is refused; a step from http up to https goes through.
  if (from && from->scheme == "https" && to->scheme == "http") {
    return Fail("refused redirect from https to http: \"%s\"", target);
  }
  // Compared with the original address, not the current one: in a chain from A to B and back to A,
  // the hop to B goes without credentials and the hop to A has them again.
  return RedirectHop{std::string(target), SameOrigin(original, target)};
}

// The views refer to string literals, so they stay valid for the whole program.
std::string_view ReasonPhrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string StatusTextFromLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (!line.starts_with("HTTP/")) return "";
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return "";
  std::string_view rest = line.substr(space + 1);
  size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  // Exactly three digits are required, so "20" and "2000" are both rejected; this also keeps the
  // substr(3) below within range.
  if (digits != 3) return "";
  std::string_view code_text = rest.substr(0, 3);
  std::string_view reason = rest.substr(3);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  // A phrase sent by the server wins over the table. "HTTP/2 200" has none, so it becomes "200
  // OK".
  if (reason.empty()) {
    long code = std::strtol(std::string(code_text).c_str(), nullptr, 10);
    reason = ReasonPhrase(code);
  }
  std::string text(code_text);
  // A code without any phrase, such as 299, yields just "299" with no trailing space.
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

}  // namespace zandrel::net
