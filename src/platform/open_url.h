#pragma once

#include <string_view>

#include "platform/error.h"

namespace zandrel::platform {

// Whether an address may be handed to the system browser: only absolute http and https
// addresses with a host, without blanks or control characters. Anything else (file:,
// javascript:, custom schemes, option-like text) could make the system run or open something
// that the page must not choose.
Expected<void> CheckBrowserUrl(std::string_view url);

// Opens an address in the system browser (xdg-open), without waiting for the browser.
// Refuses what CheckBrowserUrl refuses; never logs.
Expected<void> OpenUrl(std::string_view url);

}  // namespace zandrel::platform
