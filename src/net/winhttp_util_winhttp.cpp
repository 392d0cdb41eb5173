/*
 * Splits URLs into the parts WinHTTP wants, runs a GET through its handles and turns the raw
 * answer into a status text and a header list. On a synchronous session Send is the whole path:
 * Open builds connection and request, SetTimeLeft limits the calls to come, and ReadAnswer runs
 * once the response is in. The Exchange that results owns both handles, so the body can still be
 * read from it. A redirect comes back as an ordinary answer; ResolveLocation gives the address of
 * the next hop.
 */
#include <algorithm>
#include <cctype>

#include "net/http.h"
#include "net/redirects.h"
#include "net/url.h"
#include "net/winhttp_util.h"
#include "platform/text.h"
#include "platform/windows_util.h"

namespace zandrel::net {

namespace {

using platform::win::Narrow;
using platform::win::Widen;

// The scheme is in lower case, the host as the URL spelled it. The port is set even when the URL
// names none: 80 for http, 443 for https.
struct Cracked {
  std::string scheme;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, "/" when empty
};

std::optional<Cracked> Crack(std::string_view url) {
  std::wstring wide = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into `wide` instead of a copy. These
  // pieces end without a terminator, so each is read with its length, and `wide` must outlive
  // them.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return std::nullopt;
  }
  Cracked out;
  out.scheme =
      platform::AsciiLower(Narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)));
  out.host = std::wstring(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  // The extra info starts at the "?" or "#". For "/a?b=1#c" the pieces "/a" and "?b=1#c" are
  // joined, then cut to "/a?b=1".
  out.path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
             std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A fragment is never sent.
  if (size_t hash = out.path.find(L'#'); hash != std::wstring::npos) out.path.resize(hash);
  if (out.path.empty()) out.path = L"/";
  if (out.host.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<UrlOrigin> OriginOf(std::string_view url) {
  auto cracked = Crack(url);
  if (!cracked) return std::nullopt;
  return UrlOrigin{cracked->scheme, platform::AsciiLower(Narrow(cracked->host)),
                   std::to_string(cracked->port)};
}

namespace winhttp {

Handle OpenSession(std::wstring_view agent, DWORD flags) {
  std::wstring name(agent);
  const wchar_t* agent_ptr = name.empty() ? nullptr : name.c_str();
  HINTERNET session = ::WinHttpOpen(agent_ptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
  if (session == nullptr) {
    // Before Windows 8.1 (and under older Wine): the proxy of the WinHTTP settings.
    session = ::WinHttpOpen(agent_ptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, flags);
  }
  // Empty when both attempts failed; the caller has to test it.
  return Handle(session);
}

namespace {

// WinHTTP's own words for its codes that a user meets, for a system whose winhttp.dll carries
// no messages (Wine); empty for other codes.
std::string_view WinHttpFallbackText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR:
      return "An internal error occurred in the Microsoft Windows HTTP Services";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The certificate authority is invalid or incorrect";
    default:
      return "";
  }
}

}  // namespace

std::string ErrorText(DWORD code) {
  // WinHTTP's codes have their messages in winhttp.dll, not in the system's table, so only codes
  // in its range take the path below.
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return platform::win::ErrorText(code);
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a new buffer's address in `buffer`, hence the cast
  // and the LocalFree. IGNORE_INSERTS keeps it from looking for arguments that a message's
  // placeholders would name.
  DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (size > 0 && buffer != nullptr) {
    text = Narrow(std::wstring_view(buffer, size));
    ::LocalFree(buffer);
  }
  // System messages end in a line break, which would otherwise stand between the text and its
  // number.
  text = std::string(platform::TrimRight(text));
  if (text.empty()) text = WinHttpFallbackText(code);
  if (text.empty()) return "error " + std::to_string(code);
  // The number too, as a user searches for it ("A connection with the server could not be
  // established (12029)").
  return text + " (" + std::to_string(code) + ")";
}

// Returns a copy. A header that is present with an empty value looks the same as an absent one.
std::string Exchange::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (platform::EqualIgnoringCase(key, name)) return value;
  }
  return "";
}

std::optional<size_t> Exchange::ContentLength() const {
  std::string length = Header("Content-Length");
  // At most 18 digits pass, so the largest value is 999999999999999999 and stoull can neither
  // overflow nor throw. The digit check also turns away "-1", "+5" and "5, 5".
  if (length.empty() || !Header("Transfer-Encoding").empty() || length.size() >= 19 ||
      length.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(length);
}

void SetTimeLeft(HINTERNET request, std::chrono::milliseconds left,
                 std::chrono::milliseconds receive_timeout) {
  // WinHTTP takes its limits as int milliseconds. The comparison is made in long long, so
  // 3000000000 becomes 2147483647 and does not wrap to a negative number.
  auto clamp = [](std::chrono::milliseconds ms) {
    return static_cast<int>(std::clamp<long long>(ms.count(), 1, 0x7fffffff));
  };
  // 0 means no limit to WinHTTP, so a caller whose time has run out must stop by itself before it
  // gets here.
  int total = left.count() > 0 ? clamp(left) : 0;
  int receive = receive_timeout.count() > 0 ? clamp(receive_timeout) : total;
  // With 5000 ms left, a receive limit of 30000 drops to 5000; with 60000 left it stays 30000.
  // Without a receive limit of its own, receiving gets the total.
  if (total > 0 && receive > total) receive = total;
  ::WinHttpSetTimeouts(request, total, total, total, receive);
}

// Sends nothing yet. On a failure the local Exchange closes what was opened, the request before
// its connection, as members are destroyed in reverse order.
Expected<Exchange> Open(HINTERNET session, const std::string& url,
                        const std::vector<std::string>& header_lines) {
  auto parts = Crack(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
    return Fail("unsupported protocol scheme in \"%s\"", url);
  }
  bool https = parts->scheme == "https";
  Exchange exchange;
  exchange.connection = Handle(::WinHttpConnect(session, parts->host.c_str(), parts->port, 0));
  // The error text is built before the locals are destroyed, so closing handles cannot overwrite
  // the last error.
  if (!exchange.connection) return Fail("%s", ErrorText(::GetLastError()));
  // Only the secure flag turns on TLS; the port does not, so an https URL on port 8443 depends on
  // it as well.
  exchange.request = Handle(::WinHttpOpenRequest(
      exchange.connection.get(), L"GET", parts->path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
  if (!exchange.request) return Fail("%s", ErrorText(::GetLastError()));
  HINTERNET request = exchange.request.get();
  // Every hop of a redirect passes our own checks: WinHTTP follows none by itself.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // A 3xx answer thus reaches ReadAnswer with its Location header intact.
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);

  std::wstring headers;
  for (const auto& line : header_lines) {
    headers += Widen(line);
    headers += L"\r\n";
  }
  // ADD together with REPLACE overwrites a header that the request already has and adds one that
  // it lacks.
  if (!headers.empty() &&
      !::WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return Fail("%s", ErrorText(::GetLastError()));
  }
  return exchange;
}

// Call it only after the response has been received, and with a fresh Exchange: headers are
// appended, so a second call would list them twice.
void ReadAnswer(HINTERNET request, Exchange& exchange) {
  DWORD code = 0;
  DWORD size = sizeof code;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
  exchange.status_code = static_cast<long>(code);

  // The first call only asks for the size, in bytes with the terminator; the second reports the
  // bytes written without it. Headers of 40 characters give 82, a buffer of 42 characters, then 80
  // and a cut to 40.
  size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(size / sizeof(wchar_t));
  } else {
    raw.clear();
  }
  std::string text = Narrow(raw);
  std::string_view rest(text);
  bool first = true;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without the npos case, `end + 1` would wrap to 0 and the last line would be read forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (first) {
      first = false;
      exchange.status = StatusTextFromLine(TrimHeaderText(line));
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    exchange.headers.emplace_back(std::string(TrimHeaderText(line.substr(0, colon))),
                                  std::string(TrimHeaderText(line.substr(colon + 1))));
  }
  // Without a usable status line the text is made from the number: 404 gives "404 Not Found", or
  // just "404" if no phrase is known.
  if (exchange.status.empty()) {
    exchange.status = std::to_string(code);
    if (auto phrase = ReasonPhrase(code); !phrase.empty())
      exchange.status += " " + std::string(phrase);
  }
}

Expected<Exchange> Send(HINTERNET session, const std::string& url,
                        const std::vector<std::string>& header_lines,
                        std::chrono::milliseconds time_left,
                        std::chrono::milliseconds receive_timeout) {
  auto exchange = Open(session, url, header_lines);
  if (!exchange) return exchange;
  HINTERNET request = exchange->request.get();
  // The limits go on the request handle, so this comes after Open, and before the send so that
  // they cover it.
  SetTimeLeft(request, time_left, receive_timeout);
  // If sending fails, receiving is not tried, so the last error belongs to the call that failed.
  // An answer such as 404 is no failure here.
  if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
      !::WinHttpReceiveResponse(request, nullptr)) {
    return Fail("%s", ErrorText(::GetLastError()));
  }
  ReadAnswer(request, *exchange);
  return exchange;
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  // Every character before the first colon must be allowed in a scheme and the first must be a
  // letter, so "a/b:c" counts as a relative path.
  auto has_scheme = [](std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
      char c = text[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        return false;
      }
    }
    return std::isalpha(static_cast<unsigned char>(text[0])) != 0;
  };
  if (has_scheme(location)) return std::string(location);
  size_t scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return std::string(location);
  // Keeps the base's "https:" with its colon and takes the host from the location.
  if (location.starts_with("//"))
    return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
  size_t authority_end = base.find_first_of("/?#", scheme_end + 3);
  std::string origin(base.substr(0, authority_end));
  if (location.starts_with("/")) return origin + std::string(location);
  std::string_view path =
      authority_end == std::string_view::npos ? std::string_view("/") : base.substr(authority_end);
  // The query goes first, or a slash in it would pass for a folder: "/a/b?u=/x" has the folder
  // "/a/".
  path = path.substr(0, path.find_first_of("?#"));
  if (location.starts_with("?")) return origin + std::string(path) + std::string(location);
  size_t slash = path.rfind('/');
  std::string folder =
      slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1));
  std::string joined = folder + std::string(location);
  // "." and ".." segments of the joined path.
  std::vector<std::string> segments;
  std::string_view rest(joined);
  std::string query;
  // Split off before the segments are read, so dots and slashes in a query stay as they are.
  // `rest` points into `joined`, which must not change from here on.
  if (size_t q = joined.find_first_of("?#"); q != std::string::npos) {
    query = joined.substr(q);
    rest = std::string_view(joined).substr(0, q);
  }
  // Taken now, as the loop uses `rest` up. "/a/b/.." leaves the segment "a" and has to end as
  // "/a/".
  bool trailing = rest.ends_with("/") || rest.ends_with("/.") || rest.ends_with("/..");
  while (!rest.empty()) {
    size_t end = rest.find('/');
    std::string_view segment = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // At the root ".." has nothing to remove. From "/a/b", the location "../../c" joins to
      // "/a/../../c" and ends as "/c".
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.emplace_back(segment);
  }
  std::string out = origin;
  for (const auto& s : segments) out += "/" + s;
  if (segments.empty() || trailing) out += "/";
  return out + query;
}

}  // namespace winhttp

}  // namespace zandrel::net
