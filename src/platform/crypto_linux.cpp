// OpenSSL: its MD5 is the fastest at hand here, and libcurl already brings it.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/crypto.h"

namespace zandrel::platform {

namespace {

// Lets a unique_ptr own the context, so the early returns further down free it too.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

// `ok` holds from a successful init until HexDigest finishes; Update and HexDigest do nothing
// useful without it.
struct Md5::Impl {
  MdCtx ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {
  // A null context short-circuits before the init; the init itself can fail where the library's
  // policy bars MD5.
  impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx.get(), EVP_md5(), nullptr) == 1;
}
Md5::~Md5() = default;
bool Md5::ok() const { return impl_->ok; }
void Md5::Update(const void* data, size_t size) {
  if (impl_->ok && size > 0) EVP_DigestUpdate(impl_->ctx.get(), data, size);
}
std::string Md5::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!impl_->ok || EVP_DigestFinal_ex(impl_->ctx.get(), digest, &length) != 1) return {};
  // A finished context takes no more data: from here Update is a no-op and a second HexDigest
  // returns an empty string.
  impl_->ok = false;
  // Only the bytes written count: MD5 sets `length` to 16 of the larger buffer, which gives 32 hex
  // digits.
  return HexOf({digest, length});
}

struct Blake2b512::Impl {
  MdCtx ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

Blake2b512::Blake2b512() : impl_(std::make_unique<Impl>()) {
  impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx.get(), EVP_blake2b512(), nullptr) == 1;
}
Blake2b512::~Blake2b512() = default;
void Blake2b512::Update(const void* data, size_t size) {
  // A failed update clears `ok` for good, so Final gives nullopt rather than the digest of partial
  // input.
  if (impl_->ok && size > 0) impl_->ok = EVP_DigestUpdate(impl_->ctx.get(), data, size) == 1;
}
std::optional<std::array<uint8_t, 64>> Blake2b512::Final() {
  std::array<uint8_t, 64> digest{};
  unsigned int length = 0;
  if (!impl_->ok || EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &length) != 1 ||
      length != 64) {
    return std::nullopt;
  }
  return digest;
}

bool Ed25519Verify(const std::array<uint8_t, 32>& key, const uint8_t* signature,
                   const uint8_t* message, size_t size) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // The digest type stays null because Ed25519 does its own hashing; naming one makes the init
  // fail.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Ed25519 takes the message in one piece; an empty message still needs a valid pointer.
  static const uint8_t kEmpty = 0;
  // A mismatch gives 0 and other errors may give a negative value, so only exactly 1 counts as
  // valid.
  return EVP_DigestVerify(ctx.get(), signature, 64, size == 0 ? &kEmpty : message, size) == 1;
}

bool RandomBytes(std::span<uint8_t> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

void SecureZero(void* data, size_t size) { OPENSSL_cleanse(data, size); }

bool ConstantTimeEqual(const void* a, const void* b, size_t size) {
  // The time depends on `size`, not on the contents; both buffers must hold `size` bytes, and a
  // size of 0 compares equal.
  return CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace zandrel::platform
