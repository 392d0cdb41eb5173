#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel::core {

// The text as it may safely reach a terminal or a log line: control characters other than tab
// (C0, DEL and the C1 range U+0080-U+009F) and bytes that are not UTF-8 are shown as visible
// escapes ("\n", "\r", "\x1b", "\u009b", "\xe9"), so text from outside can neither start a new
// line nor send the terminal a command. Everything else, backslashes included, is unchanged.
std::string EscapeControlCharacters(std::string_view text);

// The text as it may stand in HTML, in an element or a quoted attribute: & < > " and ' as
// character references.
std::string EscapeHtml(std::string_view text);

// The length of the well-formed UTF-8 sequence at the start of `text` (1 for ASCII), or 0 when
// it is ill-formed; `*bad` then holds the length of its maximal ill-formed subpart (at least 1).
// Overlong forms, surrogates and code points above U+10FFFF are ill-formed.
size_t Utf8SequenceLength(std::string_view text, size_t* bad = nullptr);

}  // namespace zandrel::core
