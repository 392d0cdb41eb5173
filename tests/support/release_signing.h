#pragma once

#include <filesystem>
#include <string>

#include "support/fixtures.h"

namespace zandrel::testing {

// A throwaway minisign key pair made with the minisign tool, for signing release files in
// tests.
class SigningKey {
 public:
  SigningKey();

  // The public key as the minisign tool prints it (base64) and as the hex of the same bytes.
  const std::string& PublicKeyBase64() const { return public_base64_; }
  std::string PublicKeyHex() const;
  // The contents of the ".pub" file.
  std::string PublicKeyFile() const;
  std::filesystem::path PublicKeyPath() const { return dir_ / "key.pub"; }
  std::filesystem::path SecretKeyPath() const { return dir_ / "key.sec"; }

  // Signs `file` and returns the contents of its ".minisig"; legacy: the "Ed" form.
  std::string Sign(const std::filesystem::path& file, bool legacy = false) const;
  // Signs bytes that are written to a file named `name` first.
  std::string SignBytes(std::string_view name, std::string_view content, bool legacy = false) const;

 private:
  TempDir dir_;
  std::string public_base64_;
};

// Runs a shell command line; throws when it fails.
void RunOrThrow(const std::string& command);

}  // namespace zandrel::testing
