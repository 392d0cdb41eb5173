// libgcrypt, linked statically: Windows' own CNG has MD5 but neither Ed25519 nor BLAKE2b.
#include <gcrypt.h>

#include <mutex>

#include "platform/crypto.h"

namespace zandrel::platform {

namespace {

// Runs the library setup once per process. Threads that arrive during the first call wait until it
// has finished, and later calls pass straight through.
void EnsureGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // This must be the first libgcrypt call, since it initialises the library; nullptr asks for no
    // minimum version. Secure memory has to be settled before initialisation is declared finished.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// One open digest of libgcrypt.
struct Digest {
  explicit Digest(int algorithm) {
    EnsureGcrypt();
    ok = gcry_md_open(&handle, algorithm, 0) == 0;
  }
  ~Digest() {
    if (ok || handle != nullptr) gcry_md_close(handle);
  }
  gcry_md_hd_t handle = nullptr;
  bool ok = false;
};

}  // namespace

struct Md5::Impl {
  Digest digest{GCRY_MD_MD5};
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;
bool Md5::ok() const { return impl_->digest.ok; }
void Md5::Update(const void* data, size_t size) {
  // After a failed open the bytes are dropped here, and HexDigest then returns an empty string.
  if (impl_->digest.ok && size > 0) gcry_md_write(impl_->digest.handle, data, size);
}
std::string Md5::HexDigest() {
  if (!impl_->digest.ok) return {};
  // Reading finishes the digest, so every Update has to come before it.
  const unsigned char* out = gcry_md_read(impl_->digest.handle, GCRY_MD_MD5);
  if (out == nullptr) return {};
  return HexOf({out, 16});
}

struct Blake2b512::Impl {
  Digest digest{GCRY_MD_BLAKE2B_512};
};

Blake2b512::Blake2b512() : impl_(std::make_unique<Impl>()) {}
Blake2b512::~Blake2b512() = default;
void Blake2b512::Update(const void* data, size_t size) {
  if (impl_->digest.ok && size > 0) gcry_md_write(impl_->digest.handle, data, size);
}
std::optional<std::array<uint8_t, 64>> Blake2b512::Final() {
  if (!impl_->digest.ok) return std::nullopt;
  const unsigned char* out = gcry_md_read(impl_->digest.handle, GCRY_MD_BLAKE2B_512);
  if (out == nullptr) return std::nullopt;
  std::array<uint8_t, 64> digest{};
  // The bytes at out belong to the digest handle and go away with it, so the caller gets a copy.
  std::copy(out, out + 64, digest.begin());
  return digest;
}

bool Ed25519Verify(const std::array<uint8_t, 32>& key, const uint8_t* signature,
                   const uint8_t* message, size_t size) {
  EnsureGcrypt();
  gcry_sexp_t public_key = nullptr;
  gcry_sexp_t sig = nullptr;
  gcry_sexp_t data = nullptr;
  // The chain stops at the first failure, leaving later expressions null, which gcry_sexp_release
  // accepts. The signature must hold 64 bytes: r is bytes 0 to 31, s is bytes 32 to 63.
  bool ok = gcry_sexp_build(&public_key, nullptr,
                            "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                            static_cast<int>(key.size()), key.data()) == 0 &&
            gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32,
                            signature + 32) == 0 &&
            gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                            static_cast<int>(size),
                            size == 0 ? reinterpret_cast<const uint8_t*>("") : message) == 0 &&
            gcry_pk_verify(sig, data, public_key) == 0;
  gcry_sexp_release(public_key);
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  return ok;
}

bool RandomBytes(std::span<uint8_t> out) {
  EnsureGcrypt();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
  return true;
}

void SecureZero(void* data, size_t size) {
  // Volatile stores must be carried out, even when the buffer is never read again.
  volatile auto* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

bool ConstantTimeEqual(const void* a, const void* b, size_t size) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  uint8_t diff = 0;
  // There is no early exit, so the loop count depends on size alone. For example, 0x41 against
  // 0x43 sets 0x02 in diff, and later equal bytes cannot clear it.
  for (size_t i = 0; i < size; ++i) diff |= static_cast<uint8_t>(x[i] ^ y[i]);
  return diff == 0;
}

}  // namespace zandrel::platform
