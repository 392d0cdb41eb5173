#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace zandrel::net {

// Initialises libcurl once for the process; safe to call from any thread, any number of times.
void EnsureCurlInitialized();

// Settings every transfer of the program shares: only http and https (also on redirects),
// redirects followed (at most 10), certificates and host names always verified, no signals.
void ApplyCommonOptions(CURL* easy);

// "404 Not Found" from a status line such as "HTTP/1.1 404 Not Found"; a line without a
// reason phrase (HTTP/2) gets the standard phrase of its code. Empty when `line` is no
// status line.
std::string StatusTextFromLine(std::string_view line);

// The standard reason phrase of a status code, empty when unknown.
std::string_view ReasonPhrase(long code);

// The text of a failed transfer: libcurl's detailed message, else the generic one.
std::string CurlErrorText(CURLcode code, const char* error_buffer);

}  // namespace zandrel::net
