#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

// Checks of release files signed with the minisign tool: a public key built into the client,
// one "<file>.minisig" per file, both the prehashed ("ED", BLAKE2b-512 of the file) and the
// legacy ("Ed", the file itself) forms, and the global signature over the trusted comment.
namespace zandrel::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  // False for a bare 32-byte key given in hex: then any key id is accepted and only the
  // signatures decide.
  bool has_key_id = false;
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key in any of these forms: the contents of a minisign ".pub" file, its
// base64 line alone, the hex form of that line's 42 decoded bytes, or 64 hex digits of the
// bare Ed25519 key.
Expected<PublicKey> ParsePublicKey(std::string_view text);

// Reads the contents of a ".minisig" file.
Expected<Signature> ParseSignature(std::string_view text);

// Verifies `signature` for the bytes in memory / the file at `path` (streamed for the
// prehashed form). Success returns the trusted comment.
Expected<std::string> VerifyBytes(const PublicKey& key, const Signature& signature,
                                  std::string_view data);
Expected<std::string> VerifyFile(const PublicKey& key, const Signature& signature,
                                 const std::filesystem::path& path);

// The key id as the minisign tool prints it (upper-case hex digits, no leading zeros).
std::string KeyIdText(const KeyId& id);

// The value of a "name:value" field of a trusted comment made by the minisign tool (fields
// separated by tabs), or empty when absent. Used for "file".
std::string TrustedCommentField(std::string_view comment, std::string_view name);

}  // namespace zandrel::update::minisign
