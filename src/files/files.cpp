#include "files/files.h"

#include <fmt/printf.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "files/downloader.h"
#include "files/file_handle.h"
#include "platform/crypto.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace zandrel::files {

namespace fs = std::filesystem;

Expected<std::pair<std::string, FilePtr>> CreateTempBeside(const std::string& destination) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = destination + fmt::sprintf(".%08x.zandrel-download", random());
    errno = 0;
    std::FILE* file = platform::OpenFile(temp, "wbx");
    if (file != nullptr) return std::pair{temp, FilePtr(file)};
    if (errno != EEXIST) return Fail("open %s: %s", destination, ErrnoText(errno));
  }
  return Fail("open %s: cannot create a temporary file", destination);
}

Expected<bool> LocalFileExists(const std::string& path) {
  std::error_code ec;
  (void)fs::status(platform::FsPath(path), ec);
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
  FilePtr file(platform::OpenFile(path, "rb"));
  if (!file) return Fail("open %s: %s", path, ErrnoText(errno));

  platform::Md5 md5;
  if (!md5.ok()) return Fail("md5 %s: digest not available", path);
  std::array<unsigned char, 64 * 1024> buffer;
  while (true) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0) md5.Update(buffer.data(), n);
    if (n < buffer.size()) {
      if (std::ferror(file.get())) return Fail("read %s: %s", path, ErrnoText(errno));
      break;
    }
  }
  return md5.HexDigest();
}

Expected<bool> CheckLocalFileDiffers(const std::string& expected_md5, const std::string& path) {
  auto actual = FileMd5(path);
  if (!actual) return std::unexpected(actual.error());
  return *actual != expected_md5;
}

}  // namespace zandrel::files
