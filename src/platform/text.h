#pragma once

#include <string>
#include <string_view>

namespace zandrel::platform {

// Unicode lower-casing of UTF-8 text; bytes that are not valid UTF-8 stay as they are.
std::string ToLowerUtf8(std::string_view text);

// Whether two texts are equal but for the case of ASCII letters (header names, keys, hex
// digests).
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zandrel::platform

namespace zandrel::platform {

// Decodes a text file's bytes to UTF-8 by its byte-order mark (UTF-8, UTF-16 LE or BE), which
// is dropped; without a mark the bytes are taken as UTF-16 little-endian. Unpaired surrogates
// and a lone last byte become U+FFFD.
std::string DecodeTextByBom(std::string_view bytes);

// Appends the UTF-8 form of one code point.
void AppendUtf8(char32_t c, std::string& out);

}  // namespace zandrel::platform
