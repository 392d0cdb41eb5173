/*
 * Makes text fit for log lines and HTML. The control-character escaper walks the text once,
 * handling ASCII itself and asking the UTF-8 check about every other byte, whereas the HTML
 * escaper works on single bytes and does not check the encoding.
 */
#include "core/escape.h"

#include <fmt/format.h>

namespace zandrel::core {

size_t Utf8SequenceLength(std::string_view text, size_t* bad) {
  size_t ignored = 0;
  if (bad == nullptr) bad = &ignored;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) {
    *bad = 1;
    return 0;
  }
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // These narrower second-byte ranges shut out overlong forms (after E0 and F0), surrogates
    // (after ED) and values above U+10FFFF (after F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    // The size test comes first so that a cut-off sequence is never read past its end: E2 82 alone
    // stops at i = 2 and sets `*bad` to 2.
    if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
      *bad = i;
      return 0;
    }
  }
  return length;
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out.append("\\n");
      } else if (c == '\r') {
        out.append("\\r");
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        out.append(fmt::format("\\x{:02x}", c));
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out.append(fmt::format("\\x{:02x}", c));
      // Only one byte is skipped, so the bytes after it are judged afresh: E2 82 at the end gives
      // "\xe2\x82".
      ++i;
      continue;
    }
    // U+0080-U+009F are the two bytes C2 80 to C2 9F.
    auto second = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xC2 && second <= 0x9F) {
      out.append(fmt::format("\\u{:04x}", second));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Not idempotent: a second call turns "&lt;" into "&amp;lt;".
std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zandrel::core
