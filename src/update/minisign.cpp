/*
 * Checks minisign signatures over data in memory or over a file. A caller first turns the key text
 * and the signature text into a PublicKey and a Signature, then passes both to VerifyBytes or
 * VerifyFile. Both verify the signature over the data first and the one over the trusted comment
 * second, and only when both hold do they return that comment. TrustedCommentField then picks
 * single values out of it. Failures come back as an Expected error with a message, and no state is
 * kept between calls.
 */
#include "update/minisign.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "core/ini.h"
#include "core/secret.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace zandrel::update::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm letters, key id, Ed25519 key: 42 bytes, with the key starting at offset 10.
constexpr std::size_t kKeyBlobSize = 2 + 8 + 32;
// Algorithm letters, key id, Ed25519 signature: 74 bytes, with the signature starting at offset
// 10.
constexpr std::size_t kSignatureBlobSize = 2 + 8 + 64;

// Strict base64 (standard alphabet, padding required): nullopt on any other character or
// shape.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  auto bytes = core::Base64Decode(text);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Accepts either letter case, but no separators or prefix. Empty text and an odd number of digits
// give nullopt.
std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]);
    int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "4f", hi is 4 and lo is 15, which gives 4 * 16 + 15 = 79.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

using platform::Blake2b512;
using platform::Ed25519Verify;

// The global signature: the file signature followed by the trusted comment.
Expected<std::string> CheckComment(const PublicKey& key, const Signature& signature) {
  // Covering the file signature as well ties the comment to it: a comment taken from another
  // signature fails here.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!Ed25519Verify(key.key, signature.global_signature.data(), global.data(), global.size())) {
    return Fail("the signature of the trusted comment is not valid");
  }
  return signature.trusted_comment;
}

// `msg` is what was signed: the content itself, or its 64-byte BLAKE2b digest when the signature
// is prehashed.
Expected<std::string> CheckFileSignature(const PublicKey& key, const Signature& signature,
                                         const std::uint8_t* msg, std::size_t len) {
  // Comparing ids only gives a clearer message for a wrong key; the proof is the Ed25519 check
  // below. A key given as bare 32 bytes has no id and skips this step.
  if (key.has_key_id && signature.key_id != key.key_id) {
    return Fail("signed with another key (key id %s, expected %s)", KeyIdText(signature.key_id),
                KeyIdText(key.key_id));
  }
  if (!Ed25519Verify(key.key, signature.signature.data(), msg, len)) {
    return Fail("the signature does not match the file's content");
  }
  return CheckComment(key, signature);
}

}  // namespace

std::string KeyIdText(const KeyId& id) {
  // minisign stores the id little-endian and prints it as a hexadecimal number.
  std::uint64_t value = 0;
  // Starts with the last byte, the most significant. The bytes 01 02 followed by six zeros give
  // 0x201, printed as "201" without leading zeros.
  for (int i = 7; i >= 0; --i) value = value << 8 | id[i];
  return fmt::format("{:X}", value);
}

Expected<PublicKey> ParsePublicKey(std::string_view text) {
  std::string_view line = platform::Trim(text);
  // A whole ".pub" file: the key is the line after the untrusted comment.
  if (line.starts_with(kUntrustedPrefix)) {
    auto lines = core::SplitLines(line);
    // A comment line with no key line after it leaves the line empty and is reported as a missing
    // key.
    line = lines.size() >= 2 ? platform::Trim(lines[1]) : std::string_view{};
  }
  if (line.empty()) return Fail("no release signing key is configured");

  // Hex goes first, and the two forms do not collide: the base64 of a blob beginning with "Ed"
  // starts with "RW", which are not hex digits.
  std::optional<std::vector<std::uint8_t>> blob = DecodeHex(line);
  if (!blob) blob = DecodeBase64(line);
  PublicKey key;
  // A bare Ed25519 key; has_key_id is not set here, so no id is compared later.
  if (blob && blob->size() == 32) {
    std::memcpy(key.key.data(), blob->data(), 32);
    return key;
  }
  if (!blob || blob->size() != kKeyBlobSize) {
    return Fail("the release signing key is not a minisign public key");
  }
  if ((*blob)[0] != 'E' || (*blob)[1] != 'd') {
    return Fail("the release signing key is not an Ed25519 minisign key");
  }
  std::memcpy(key.key_id.data(), blob->data() + 2, 8);
  std::memcpy(key.key.data(), blob->data() + 10, 32);
  key.has_key_id = true;
  return key;
}

Expected<Signature> ParseSignature(std::string_view text) {
  auto lines = core::SplitLines(text);
  if (lines.size() < 4) return Fail("malformed signature: expected four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return Fail("malformed signature: the first line is not an untrusted comment");
  }
  auto blob = DecodeBase64(platform::Trim(lines[1]));
  if (!blob || blob->size() != kSignatureBlobSize) {
    return Fail("malformed signature: the signature line is not valid");
  }
  Signature sig;
  // The case of the second letter decides what was signed: "ED" the BLAKE2b-512 digest, "Ed" the
  // content itself.
  if ((*blob)[0] == 'E' && (*blob)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*blob)[0] == 'E' && (*blob)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return Fail("malformed signature: unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), blob->data() + 2, 8);
  std::memcpy(sig.signature.data(), blob->data() + 10, 64);
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return Fail("malformed signature: the third line is not a trusted comment");
  }
  // Kept untrimmed, because the global signature covers these exact bytes; dropping a trailing
  // space would make CheckComment fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = DecodeBase64(platform::Trim(lines[3]));
  if (!global || global->size() != 64) {
    return Fail("malformed signature: the trusted comment's signature is not valid");
  }
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  // Blank lines at the end are accepted, other text is not.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!platform::Trim(lines[i]).empty())
      return Fail("malformed signature: unexpected extra lines");
  }
  return sig;
}

Expected<std::string> VerifyBytes(const PublicKey& key, const Signature& signature,
                                  std::string_view data) {
  if (signature.prehashed) {
    Blake2b512 hash;
    hash.Update(data.data(), data.size());
    auto digest = hash.Final();
    if (!digest) return Fail("could not hash the file");
    return CheckFileSignature(key, signature, digest->data(), digest->size());
  }
  return CheckFileSignature(key, signature, reinterpret_cast<const std::uint8_t*>(data.data()),
                            data.size());
}

// A prehashed signature is checked in chunks of 64 KiB, so memory use does not grow with the file;
// the other form needs the whole content in memory.
Expected<std::string> VerifyFile(const PublicKey& key, const Signature& signature,
                                 const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("could not open %s for verification", path.string());
  if (!signature.prehashed) {
    // The legacy form signs the whole content at once.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail("could not read %s for verification", path.string());
    return VerifyBytes(key, signature, data);
  }
  Blake2b512 hash;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and ends the loop, yet its bytes still count: a file of
    // 100000 bytes is hashed as 65536 and then 34464.
    hash.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also stops the loop, so only bad() tells a read error from a complete read.
  if (in.bad()) return Fail("could not read %s for verification", path.string());
  auto digest = hash.Final();
  if (!digest) return Fail("could not hash the file");
  return CheckFileSignature(key, signature, digest->data(), digest->size());
}

// Fields are separated by tabs and written "name:value". With "timestamp:5\tfile:a.zip", the name
// "file" gives "a.zip". The first match wins, and a missing field gives the same empty string as
// an empty value.
std::string TrustedCommentField(std::string_view comment, std::string_view name) {
  while (true) {
    std::size_t end = comment.find('\t');
    std::string_view field = comment.substr(0, end);
    // The size test keeps the index in range, and the colon test stops "file" from matching
    // "filename:x".
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      return std::string(field.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) return {};
    comment.remove_prefix(end + 1);
  }
}

}  // namespace zandrel::update::minisign
