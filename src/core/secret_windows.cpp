/*
 * Protects the secret through Windows DPAPI, which ties it to the current user's account, so
 * key_file_ is not used here. Protect encrypts, copies the result and encodes it behind the
 * prefix; Unprotect reverses these steps. Both calls must pass the same kEntropy, or decryption
 * fails.
 */
#include <windows.h>
#include <dpapi.h>

#include "core/secret.h"
#include "platform/dirs.h"
#include "platform/crypto.h"

namespace zandrel::core {

namespace {

namespace fs = std::filesystem;

// Mixed into the protection so that another program's DPAPI blob is not taken for ours.
constexpr char kEntropy[] = "zandrel api key";

// Wraps the bytes without copying them, so they must outlive the blob. The cast only satisfies the
// non-const field; DPAPI reads its inputs.
DATA_BLOB Blob(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Expected<std::string> SecretBox::Protect(std::string_view plain) const {
  if (plain.empty()) return std::string();
  DATA_BLOB in = Blob(plain);
  DATA_BLOB entropy = Blob(kEntropy);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"zandrel", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return Fail("encryption failed (error %d)", static_cast<int>(::GetLastError()));
  }
  // DPAPI allocates the output, so it is copied before LocalFree releases it.
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return std::string(kPrefix) + Base64Encode(sealed);
}

Expected<std::string> SecretBox::Unprotect(std::string_view stored) const {
  if (!IsProtected(stored)) return std::string(stored);
  auto sealed = Base64Decode(stored.substr(kPrefix.size()));
  // A bare prefix decodes successfully to nothing, so emptiness needs its own check.
  if (!sealed || sealed->empty()) return Fail("the protected value is damaged");
  DATA_BLOB in = Blob(*sealed);
  DATA_BLOB entropy = Blob(kEntropy);
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
    return Fail(
        "the protected value cannot be decrypted (protected by another user or on another "
        "computer, or damaged)");
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // Wiped after the copy and before the release, while the buffer is still ours.
  platform::SecureZero(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return plain;
}

fs::path DefaultSecretKeyFile() { return platform::DataHome() / "zandrel" / "secret.key"; }

}  // namespace zandrel::core
