/*
 * Lower-cases UTF-8 by way of UTF-16, which the Windows case mapping needs. Valid runs are
 * converted, mapped and converted back, and bytes between them are copied.
 */
#include <windows.h>

#include "platform/text.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

std::string ToLowerUtf8(std::string_view text) {
  // Windows' own Unicode case table; invalid UTF-8 bytes are kept as they are by handling the
  // text in runs of valid sequences.
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // The longest run that is valid UTF-8.
    size_t end = pos;
    while (end < text.size()) {
      auto lead = static_cast<unsigned char>(text[end]);
      size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                       : (lead & 0xF8) == 0xF0 ? 4 : 0;
      if (length == 0 || end + length > text.size()) break;
      bool valid = true;
      for (size_t i = 1; i < length; ++i) {
        valid = valid && (static_cast<unsigned char>(text[end + i]) & 0xC0) == 0x80;
      }
      if (!valid) break;
      // The bit tests above let overlong forms and encoded surrogates through; this call rejects
      // them.
      if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data() + end,
                                static_cast<int>(length), nullptr, 0) == 0) {
        break;
      }
      end += length;
    }
    // No valid sequence starts here, so one byte is copied: "A\xFFB" is handled as "A", the byte
    // FF, then "B".
    if (end == pos) {
      out.push_back(text[pos++]);
      continue;
    }
    std::wstring wide = win::Widen(text.substr(pos, end - pos));
    // Leaves room for the mapping to lengthen the text; the resize below cuts it to the size
    // returned.
    std::wstring lower(wide.size() * 2 + 1, L'\0');
    int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                               static_cast<int>(wide.size()), lower.data(),
                               static_cast<int>(lower.size()), nullptr, nullptr, 0);
    if (size > 0) {
      lower.resize(static_cast<size_t>(size));
      out += win::Narrow(lower);
    } else {
      // If the mapping fails, the run keeps its case rather than being lost.
      out.append(text.substr(pos, end - pos));
    }
    pos = end;
  }
  return out;
}

}  // namespace zandrel::platform
