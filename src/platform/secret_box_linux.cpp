/*
 * Seals a secret with AES-256-GCM and opens it again, using a key that is read from disk for each
 * call and not cached. Sealing goes through LoadOrCreateKey, which makes a key only when the file
 * does not exist. Opening calls ReadKey directly, so a lost key is reported instead of being
 * replaced by one that could not fit the value. Both directions feed kSealedSecretPrefix to the
 * cipher before the text, so a value sealed under one prefix does not open under another.
 */
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/file_io.h"
#include "platform/secret_box.h"

namespace zandrel::platform {

namespace {

namespace fs = std::filesystem;

// EVP_aes_256_gcm takes this many bytes from the key pointer, which is passed without a length.
constexpr size_t kKeySize = 32;
// The nonce and tag sizes fix the stored layout: changing either makes values already sealed
// unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// The key bytes, wiped when they go out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is not.
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Reads an existing key file. A missing file is reported as ENOENT in `missing`.
Expected<void> ReadKey(const fs::path& file, Key& key, bool& missing) {
  missing = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // Other errors, such as a refused permission, leave this false, so LoadOrCreateKey does not
    // answer them with a new key.
    missing = error == ENOENT;
    return Fail("open %s: %s", file.string(), ErrnoText(error));
  }
  // One byte more than a key, so that a longer file shows: a 40-byte file stops the loop at 33,
  // which differs from 32.
  unsigned char buffer[kKeySize + 1];
  size_t total = 0;
  while (total < sizeof buffer) {
    ssize_t n = ::read(fd, buffer + total, sizeof buffer - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int error = errno;
      ::close(fd);
      return Fail("read %s: %s", file.string(), ErrnoText(error));
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  ::close(fd);
  bool valid = total == kKeySize;
  // The caller's key is written only once the length is right.
  if (valid) std::memcpy(key.bytes.data(), buffer, kKeySize);
  OPENSSL_cleanse(buffer, sizeof buffer);
  if (!valid) {
    return Fail("%s is not a valid key file (it must hold %d bytes); remove it to make a new one",
                file.string(), static_cast<int>(kKeySize));
  }
  return {};
}

// Makes a new random key file. It appears whole (written under a temporary name and linked
// into place), so a second process never reads half a key; if another process won the race,
// its key is used.
Expected<void> CreateKey(const fs::path& file, Key& key) {
  fs::path folder = file.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    // Only the outer folders get default permissions here; the last one is made by mkdir with
    // 0700. A failure here is not checked, since it surfaces in mkdir.
    fs::create_directories(folder.parent_path(), ec);
    // EEXIST is accepted because another process may have made the folder since the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail("mkdir %s: %s", folder.string(), ErrnoText(errno));
    }
  }
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return Fail("no random bytes for a new key");
  }
  auto created = WriteFileAtomic(
      file.string(),
      std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()),
      {.mode = 0600, .exclusive = true});
  if (created) return {};
  // The exclusive write also fails when the file has appeared meanwhile. If nothing is there, the
  // write itself went wrong and its error is returned.
  auto there = TypeOfEntry(file.string());
  if (!there || *there == EntryType::kMissing) return created;
  bool missing = false;
  // Replaces the random bytes generated above with the key that is on disk.
  return ReadKey(file, key, missing);
}

Expected<void> LoadOrCreateKey(const fs::path& file, Key& key) {
  bool missing = false;
  auto read = ReadKey(file, key, missing);
  // A key file that is unreadable or of the wrong size is an error, not a reason to make another:
  // values sealed under the old key would be lost.
  if (read || !missing) return read;
  return CreateKey(file, key);
}

}  // namespace

Expected<std::string> SealSecret(std::string_view plain, const fs::path& key_file) {
  Key key;
  if (auto loaded = LoadOrCreateKey(key_file, key); !loaded) return std::unexpected(loaded.error());

  // For a 20-byte secret this is 48 bytes: nonce at 0, ciphertext at 12, tag at 32. GCM adds no
  // padding, so the ciphertext is as long as the text.
  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  auto* cipher = nonce + kNonceSize;
  auto* tag = cipher + plain.size();
  // Reusing a nonce under the same key would break GCM's secrecy and authentication, hence random
  // bytes for each call.
  if (RAND_bytes(nonce, kNonceSize) != 1) return Fail("no random bytes for a nonce");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce set. The update with a null output adds associated data and must precede the text;
  // the tag exists only after the final call.
  bool ok = ctx &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                              reinterpret_cast<const unsigned char*>(kSealedSecretPrefix.data()),
                              static_cast<int>(kSealedSecretPrefix.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) return Fail("encryption failed");
  return sealed;
}

Expected<std::string> OpenSealedSecret(std::string_view sealed, const fs::path& key_file) {
  // Keeps the subtraction for cipher_size from wrapping around. Exactly 28 bytes pass and mean an
  // empty ciphertext.
  if (sealed.size() < kNonceSize + kTagSize) return Fail("the protected value is damaged");
  Key key;
  bool missing = false;
  if (auto loaded = ReadKey(key_file, key, missing); !loaded) {
    if (missing)
      return Fail("the protected value cannot be decrypted: no key file at %s", key_file.string());
    return Fail("the protected value cannot be decrypted: %s", loaded.error().message);
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* cipher = nonce + kNonceSize;
  size_t cipher_size = sealed.size() - kNonceSize - kTagSize;
  // A copy of the tag: the call that sets it takes a writable buffer.
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), cipher + cipher_size, kTagSize);
  std::string plain(cipher_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Mirrors the steps of SealSecret. The updates write plaintext before anything is verified; the
  // final call compares the tag, which therefore has to be set before it.
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                              reinterpret_cast<const unsigned char*>(kSealedSecretPrefix.data()),
                              static_cast<int>(kSealedSecretPrefix.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipher_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  if (!ok) {
    // The buffer may already hold decrypted text that failed the check.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Fail(
        "the protected value cannot be decrypted with the key in %s (made by another user, "
        "or damaged)",
        key_file.string());
  }
  return plain;
}

}  // namespace zandrel::platform
