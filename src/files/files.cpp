#include "files/files.h"

#include <fmt/printf.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files/downloader.h"
#include "files/file_handle.h"

namespace zandrel::files {

namespace fs = std::filesystem;

Expected<bool> LocalFileExists(const std::string& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (!ec) return true;
  if (ec == std::errc::no_such_file_or_directory) return false;
  return Fail("stat %s: %s", path, ec.message());
}

Expected<void> DownloadFile(const std::string& destination, const std::string& url,
                            const DownloadOptions& options, const std::string& expected_md5) {
  return Downloader(options).Download(destination, url, expected_md5);
}

Expected<std::string> FileMd5(const std::string& path) {
  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail("open %s: %s", path, ErrnoText(errno));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return Fail("md5 %s: digest not available", path);
  }
  std::array<unsigned char, 64 * 1024> buffer;
  while (true) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
    if (n < buffer.size()) {
      if (std::ferror(file.get())) return Fail("read %s: %s", path, ErrnoText(errno));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

Expected<bool> CheckLocalFileDiffers(const std::string& expected_md5, const std::string& path) {
  auto actual = FileMd5(path);
  if (!actual) return std::unexpected(actual.error());
  return *actual != expected_md5;
}

}  // namespace zandrel::files
