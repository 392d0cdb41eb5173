/*
 * Turns a plain secret into prefixed text and back. Protect seals the bytes with the key file and
 * writes them as padded base64 behind kPrefix; Unprotect strips the prefix, then decodes and opens
 * in reverse order. An empty secret returns before the key file is used, and text without the
 * prefix comes back unchanged.
 */
#include "core/secret.h"

#include <cstdint>

#include "platform/dirs.h"

namespace zandrel::core {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(kBase64Alphabet[(n >> 6) & 63]);
    out.push_back(kBase64Alphabet[n & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The leftover bytes sit at the top of the 24-bit group with zeros below: the single byte 0x4D
    // gives indexes 19 and 16, hence "TQ==".
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Expected<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("base64: length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only at the end of the last group; an '=' anywhere else reaches Base64Value,
    // yields -1 and fails the decoding.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      int v = j >= 4 - static_cast<size_t>(pad) ? 0 : Base64Value(text[i + j]);
      if (v < 0) return Fail("base64: invalid character");
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    // Each '=' drops one byte from the end of the group, so "TQ==" gives one byte and "TWE=" gives
    // two.
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

Expected<std::string> SecretBox::Protect(std::string_view plain) const {
  if (plain.empty()) return std::string();
  auto sealed = platform::SealSecret(plain, key_file_);
  if (!sealed) return std::unexpected(sealed.error());
  return std::string(kPrefix) + Base64Encode(*sealed);
}

Expected<std::string> SecretBox::Unprotect(std::string_view stored) const {
  if (!IsProtected(stored)) return std::string(stored);
  auto sealed = Base64Decode(stored.substr(kPrefix.size()));
  if (!sealed) return Fail("the protected value is damaged");
  return platform::OpenSealedSecret(*sealed, key_file_);
}

std::filesystem::path DefaultSecretKeyFile() {
  return platform::DataHome() / "zandrel" / "secret.key";
}

}  // namespace zandrel::core
