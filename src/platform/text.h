#pragma once

#include <string>
#include <string_view>

namespace zandrel::platform {

// Unicode lower-casing of UTF-8 text; bytes that are not valid UTF-8 stay as they are.
std::string ToLowerUtf8(std::string_view text);

// Whether two texts are equal but for the case of ASCII letters (header names, keys, hex
// digests).
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The ASCII letter's lower case; any other byte as it is, whatever the C locale.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// `text` with its ASCII letters in lower case (schemes, host names, file extensions, level
// names); other bytes, UTF-8 included, as they are.
std::string AsciiLower(std::string_view text);

// ASCII white space: what C's isspace knows in the "C" locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// HTTP's optional white space around field values and list items: space and tab only.
inline constexpr std::string_view kHttpSpace = " \t";

// `text` without the bytes of `blanks` at its start, its end, or both.
std::string_view TrimLeft(std::string_view text, std::string_view blanks = kAsciiSpace);
std::string_view TrimRight(std::string_view text, std::string_view blanks = kAsciiSpace);
std::string_view Trim(std::string_view text, std::string_view blanks = kAsciiSpace);

// `text` without Unicode white space at either end: the ASCII white space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 in UTF-8 (text a user
// pastes, such as an API key).
std::string_view TrimUnicodeSpace(std::string_view text);

}  // namespace zandrel::platform

namespace zandrel::platform {

// Decodes a text file's bytes to UTF-8 by its byte-order mark (UTF-8, UTF-16 LE or BE), which
// is dropped; without a mark the bytes are taken as UTF-16 little-endian. Unpaired surrogates
// and a lone last byte become U+FFFD.
std::string DecodeTextByBom(std::string_view bytes);

// Appends the UTF-8 form of one code point.
void AppendUtf8(char32_t c, std::string& out);

}  // namespace zandrel::platform
