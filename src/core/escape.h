#pragma once

#include <string>
#include <string_view>

namespace zandrel::core {

// The text as it may safely reach a terminal or a log line: control characters other than tab
// (C0, DEL and the C1 range U+0080-U+009F) and bytes that are not UTF-8 are shown as visible
// escapes ("\n", "\r", "\x1b", "\u009b", "\xe9"), so text from outside can neither start a new
// line nor send the terminal a command. Everything else, backslashes included, is unchanged.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace zandrel::core
