#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "net/redirects.h"

namespace zandrel::net {

// Initialises libcurl once for the process; safe to call from any thread, any number of times.
void EnsureCurlInitialized();

// Settings every transfer of the program shares: only http and https, certificates and host
// names always verified, no signals. Redirects are not followed by libcurl: callers follow
// them through NextRedirect, so that every hop passes the same checks.
void ApplyCommonOptions(CURL* easy);

// The text of a failed transfer: libcurl's detailed message, else the generic one.
std::string CurlErrorText(CURLcode code, const char* error_buffer);

}  // namespace zandrel::net
