#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/secret_box.h"

namespace zandrel::core {

// Protects short secrets (the API key) for storage in a settings file: the stored form is the
// prefix + base64 of what the system's half (platform/secret_box.h) sealed. Anything without
// the prefix is taken as the plain secret, so a key typed into the file by hand is still
// understood.
class SecretBox {
 public:
  static constexpr std::string_view kPrefix = platform::kSealedSecretPrefix;

  // `key_file` is created (mode 0600, folder 0700) the first time something is protected;
  // unused on Windows.
  explicit SecretBox(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  static bool IsProtected(std::string_view stored) { return stored.starts_with(kPrefix); }

  // The stored form of `plain`; an empty secret stays empty. Each call uses a fresh nonce.
  Expected<std::string> Protect(std::string_view plain) const;
  // The secret behind a stored form; a value without the prefix is returned as it is. Never
  // creates the key file. Errors never contain the secret or the stored value.
  Expected<std::string> Unprotect(std::string_view stored) const;

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  std::filesystem::path key_file_;
};

// Where the per-user key lives: the user's data folder + "zandrel/secret.key".
std::filesystem::path DefaultSecretKeyFile();

std::string Base64Encode(std::string_view bytes);
// Strict decoding of padded standard base64; nullopt-like error on anything else.
Expected<std::string> Base64Decode(std::string_view text);

}  // namespace zandrel::core
