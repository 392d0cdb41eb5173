#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zandrel::platform {

// The system's half of the secret box (core/secret.h), which turns the sealed bytes into text
// for a settings file:
// - Linux: AES-256-GCM under a random per-user key kept in `key_file` (mode 0600, folder
//   0700); the sealed bytes are nonce | ciphertext | tag, the prefix bound in as associated
//   data.
// - Windows: the system's per-user data protection (CryptProtectData), which needs no key
//   file; the sealed bytes are the protected blob.
// The prefix of the stored form, which also names the way it was sealed.
#ifdef _WIN32
inline constexpr std::string_view kSealedSecretPrefix = "dpapi:v1:";
#else
inline constexpr std::string_view kSealedSecretPrefix = "enc:v1:";
#endif

// The sealed bytes of a non-empty `plain`, with a fresh nonce each call; makes the key file
// the first time.
Expected<std::string> SealSecret(std::string_view plain, const std::filesystem::path& key_file);

// The secret in `sealed`. Never creates the key file. Errors never contain the secret or the
// sealed bytes.
Expected<std::string> OpenSealedSecret(std::string_view sealed,
                                       const std::filesystem::path& key_file);

}  // namespace zandrel::platform
