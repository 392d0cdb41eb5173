#pragma once

#include <string>
#include <string_view>

namespace zandrel::platform {

// Unicode lower-casing of UTF-8 text; bytes that are not valid UTF-8 stay as they are.
std::string ToLowerUtf8(std::string_view text);

}  // namespace zandrel::platform
