/*
 * Creates the temporary files that downloads are written to, answers whether a path exists, and
 * computes a file's MD5 in pieces. The hash calls build on one another: the comparison hashes by
 * path, which opens the file and passes the handle to the reading loop. Failures come back as
 * Expected errors, so a file that can't be read is never reported as merely different.
 */
#include "files/files.h"

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "files/downloader.h"
#include "files/file_handle.h"
#include "platform/crypto.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace zandrel::files {

namespace fs = std::filesystem;

namespace {

// The longest name a file system takes: 255 bytes on Linux, 255 UTF-16 units on Windows (never
// more than the bytes of the same name in UTF-8).
constexpr size_t kMaxNameLength = 255;

// `destination` with its last part cut to leave `room` bytes for a suffix within the longest
// name, at a whole UTF-8 character.
std::string_view ShortenedForSuffix(std::string_view destination, size_t room) {
  size_t start = destination.find_last_of("/\\");
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t length = destination.size() - start;
  if (length + room <= kMaxNameLength) return destination;
  // The suffix takes 26 bytes, so a 240-byte name is cut to 229. If that cut falls inside a UTF-8
  // character, the loop below moves back to its first byte and drops it whole.
  size_t end = start + kMaxNameLength - room;
  while (end > start && (static_cast<unsigned char>(destination[end]) & 0xC0) == 0x80) --end;
  return destination.substr(0, end);
}

}  // namespace

Expected<std::pair<std::string, FilePtr>> CreateTempBeside(const std::string& destination) {
  constexpr std::string_view kSuffix = ".00000000.zandrel-download";
  // A name that fits the file system but not with the suffix gets a shorter temporary name.
  std::string stem(ShortenedForSuffix(destination, kSuffix.size()));
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = stem + fmt::sprintf(".%08x.zandrel-download", random());
    // Cleared so that an old EEXIST can't pass for a name clash and cause a retry.
    errno = 0;
    std::FILE* file = platform::OpenFile(temp, "wbx");
    if (file != nullptr) return std::pair{temp, FilePtr(file)};
    // Only a name already taken is worth another random one; any other error ends the attempts at
    // once.
    if (errno != EEXIST)
      return Fail("open %s: %s", platform::DisplayPath(destination), LastErrorText(errno));
  }
  return Fail("open %s: cannot create a temporary file", platform::DisplayPath(destination));
}

Expected<bool> LocalFileExists(const std::string& path) {
  std::error_code ec;
  (void)fs::status(platform::FsPath(path), ec);
  // The file type isn't checked, so a directory counts as existing too.
  if (!ec) return true;
  if (ec == std::errc::no_such_file_or_directory) return false;
  return Fail("stat %s: %s", platform::DisplayPath(path), ErrorCodeText(ec));
}

Expected<void> DownloadFile(const std::string& destination, const std::string& url,
                            const DownloadOptions& options, const std::string& expected_md5) {
  // This Downloader lives for one call, so its open connections aren't reused by the next.
  return Downloader(options).Download(destination, url, expected_md5);
}

Expected<std::string> FileMd5(const std::string& path, const HashCancelled& cancelled) {
  auto opened = platform::OpenRegularFile(path);
  if (!opened) return Fail("open %s: %s", platform::DisplayPath(path), opened.error().text);
  FilePtr file(*opened);
  return OpenFileMd5(file.get(), path, cancelled);
}

// Hashes from the current position to the end and leaves closing to the caller.
Expected<std::string> OpenFileMd5(std::FILE* file, const std::string& path,
                                  const HashCancelled& cancelled) {
  platform::PrepareSequentialRead(file);
  platform::Md5 md5;
  if (!md5.ok()) return Fail("md5 %s: digest not available", platform::DisplayPath(path));
  std::vector<unsigned char> buffer(kHashPiece);
  while (true) {
    if (cancelled && cancelled()) return Fail("read %s: cancelled", platform::DisplayPath(path));
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n > 0) md5.Update(buffer.data(), n);
    // A short read means end or error. A file of exactly two pieces needs a third read, which
    // returns 0.
    if (n < buffer.size()) {
      if (std::ferror(file))
        return Fail("read %s: %s", platform::DisplayPath(path), LastErrorText(errno));
      break;
    }
  }
  return md5.HexDigest();
}

Expected<bool> CheckLocalFileDiffers(const std::string& expected_md5, const std::string& path,
                                     const HashCancelled& cancelled) {
  auto actual = FileMd5(path, cancelled);
  if (!actual) return std::unexpected(actual.error());
  // Compared as text, so `expected_md5` must use the same letter case as HexDigest.
  return *actual != expected_md5;
}

}  // namespace zandrel::files
