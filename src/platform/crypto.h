#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zandrel::platform {

// Streaming MD5 (OpenSSL on Linux, libgcrypt on Windows).
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // False when the digest is not available (the library refused to start one).
  bool ok() const;
  void Update(const void* data, size_t size);
  // The digest as 32 lower-case hex digits; the object is done afterwards.
  std::string HexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The MD5 of `bytes` as 32 lower-case hex digits.
std::string Md5Hex(std::string_view bytes);

// Streaming BLAKE2b with a 64-byte digest.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  void Update(const void* data, size_t size);
  // nullopt when the library failed at any step.
  std::optional<std::array<uint8_t, 64>> Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message` by `key`.
bool Ed25519Verify(const std::array<uint8_t, 32>& key, const uint8_t* signature,
                   const uint8_t* message, size_t size);

// Fills `out` from the system's cryptographic random source; false when it failed.
bool RandomBytes(std::span<uint8_t> out);

// Overwrites secret bytes in a way the compiler does not drop.
void SecureZero(void* data, size_t size);

// Compares without leaking where the first difference is.
bool ConstantTimeEqual(const void* a, const void* b, size_t size);

std::string HexOf(std::span<const uint8_t> bytes);

}  // namespace zandrel::platform
