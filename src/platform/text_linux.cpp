/*
 * Lower-cases UTF-8 one code point at a time: Decode reads it, the C library's table maps it and
 * AppendUtf8 writes it back. The result may differ in length from the input.
 */
#include <locale.h>
#include <wctype.h>

#include "platform/text.h"

namespace zandrel::platform {

namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is not valid.
size_t Decode(std::string_view text, size_t pos, char32_t& out) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  size_t length;
  char32_t value;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below in
  // bounds.
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  // Indexed by length, this rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two
  // bytes must reach.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  out = value;
  return length;
}

// The C library's Unicode case table; made once and never changed, so shared freely.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::string ToLowerUtf8(std::string_view text) {
  locale_t locale = UnicodeLocale();
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t c;
    size_t length = Decode(text, pos, c);
    if (length == 0) {
      // Moves on by a single byte, so a valid character right after a bad one is still found.
      out.push_back(text[pos++]);
      continue;
    }
    if (c < 0x80) {
      out.push_back(AsciiLower(static_cast<char>(c)));
    } else if (locale != static_cast<locale_t>(0)) {
      AppendUtf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)), out);
    } else {
      // If the locale could not be made, characters beyond ASCII are kept unchanged.
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace zandrel::platform
