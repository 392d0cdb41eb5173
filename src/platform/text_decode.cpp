/*
 * Holds the text helpers that need no system case table: ASCII comparison and lower-casing,
 * trimming, and conversion to UTF-8. The trimming functions return views into the caller's text,
 * which must outlive them. DecodeTextByBom picks a byte order and FromUtf16 does the decoding,
 * writing each code point through AppendUtf8.
 */
#include <algorithm>

#include "platform/text.h"

namespace zandrel::platform {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string_view TrimLeft(std::string_view text, std::string_view blanks) {
  size_t start = text.find_first_not_of(blanks);
  // Text made up wholly of blanks has no first other character and gives an empty view.
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view TrimRight(std::string_view text, std::string_view blanks) {
  size_t end = text.find_last_not_of(blanks);
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
  return TrimRight(TrimLeft(text, blanks), blanks);
}

namespace {

constexpr std::string_view kUnicodeSpaces[] = {
    " ",
    "\t",
    "\n",
    "\v",
    "\f",
    "\r",
    "\xC2\x85",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Returns the length in bytes of the space found, or 0, which ends the loops in TrimUnicodeSpace.
size_t UnicodeSpaceAtStart(std::string_view s) {
  for (std::string_view space : kUnicodeSpaces) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

size_t UnicodeSpaceAtEnd(std::string_view s) {
  for (std::string_view space : kUnicodeSpaces) {
    // Matching from the end cannot cut into another character, since each entry begins with an
    // ASCII or lead byte.
    if (s.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view TrimUnicodeSpace(std::string_view text) {
  while (size_t n = UnicodeSpaceAtStart(text)) text.remove_prefix(n);
  while (size_t n = UnicodeSpaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

namespace {

std::string FromUtf16(std::string_view bytes, bool little_endian) {
  constexpr char32_t kReplacement = 0xFFFD;
  auto unit = [&](size_t i) -> char32_t {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the unit.
    auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate is paired only if a whole further unit follows, so unit(i + 2) stays in
    // range.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), out);
        i += 2;
        continue;
      }
    }
    // After an unpaired high surrogate just that unit is consumed, so the next one is still
    // decoded by itself.
    AppendUtf8(c >= 0xD800 && c <= 0xDFFF ? kReplacement : c, out);
  }
  if (i < bytes.size()) AppendUtf8(kReplacement, out);
  return out;
}

}  // namespace

// Does not check `c`: callers must keep out surrogates and values above 0x10FFFF. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string DecodeTextByBom(std::string_view bytes) {
  // UTF-8 content is passed on as it is, without a validity check.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return FromUtf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return FromUtf16(bytes.substr(2), false);
  return FromUtf16(bytes, true);
}

}  // namespace zandrel::platform
