// windows.h first: the data protection header builds on it.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include "platform/crypto.h"
#include "platform/secret_box.h"

namespace zandrel::platform {

namespace {

namespace fs = std::filesystem;

// Mixed into the protection so that another program's DPAPI blob is not taken for ours.
constexpr char kEntropy[] = "zandrel api key";

// Borrows the bytes, so they must outlive the call that uses the blob. The cast is needed because
// DATA_BLOB has a writable pointer even for input.
DATA_BLOB Blob(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Expected<std::string> SealSecret(std::string_view plain, const fs::path&) {
  DATA_BLOB in = Blob(plain);
  // The conversion to string_view stops at the terminator, so the zero byte is not part of the
  // entropy. OpenSealedSecret must pass the same bytes, or unprotecting fails.
  DATA_BLOB entropy = Blob(kEntropy);
  DATA_BLOB out{};
  // With UI forbidden, the call fails where it would otherwise show a prompt.
  if (!::CryptProtectData(&in, L"zandrel", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return Fail("encryption failed (error %d)", static_cast<int>(::GetLastError()));
  }
  // Copied by length, since the blob is binary and may contain zero bytes; the system's buffer is
  // then released with LocalFree.
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return sealed;
}

Expected<std::string> OpenSealedSecret(std::string_view sealed, const fs::path&) {
  if (sealed.empty()) return Fail("the protected value is damaged");
  DATA_BLOB in = Blob(sealed);
  DATA_BLOB entropy = Blob(kEntropy);
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
    return Fail(
        "the protected value cannot be decrypted (protected by another user or on another "
        "computer, or damaged)");
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system's buffer holds the secret in clear, so it is wiped before it goes back to the heap.
  SecureZero(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return plain;
}

}  // namespace zandrel::platform
