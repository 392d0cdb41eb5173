#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

namespace zandrel::files {

// Whether something (a file or a folder) exists at `path`, following links. A missing path is
// false without an error; any other failure (access denied, ...) is an error.
Expected<bool> LocalFileExists(const std::string& path);

struct DownloadOptions {
  // The download fails when no byte has arrived for this long.
  std::chrono::milliseconds stall_timeout{60'000};
  // The download fails when fewer than min_rate_bytes_per_second * min_rate_window bytes
  // arrived in a window of this length (counted from its start, window after window): a
  // slow download goes on, a trickle does not.
  std::chrono::milliseconds min_rate_window{60'000};
  size_t min_rate_bytes_per_second = 1024;
  // Asked several times a second while downloads run; once it answers true, every download
  // in flight stops, its temporary file is removed and it fails with an error for which
  // IsCancelled holds. Downloads not yet started fail the same way.
  std::function<bool()> cancelled;
  // The download fails as soon as its body grows past this many bytes; 0 sets no limit.
  size_t max_bytes = 0;
};

// Whether a download failed because it was cancelled.
bool IsCancelled(const Error& error);

// The server's answer ("404 Not Found", or the bare code) when a download failed because the
// server answered with a status other than 200; nothing for any other failure.
std::optional<std::string> RefusedStatus(const Error& error);

// Downloads `url` (a plain GET without the client's headers, redirects followed) into
// `destination`. The body goes to a temporary file beside the destination, which replaces it
// only after a complete 200 answer whose MD5 equals `expected_md5` (any letter case; not
// checked when empty); on failure the previous file stays untouched and the
// temporary file is removed. A status other than 200 gives "bad status: <code> <reason>".
// Downloads that should run side by side and share connections use a Downloader
// (files/downloader.h).
Expected<void> DownloadFile(const std::string& destination, const std::string& url,
                            const DownloadOptions& options = {},
                            const std::string& expected_md5 = "");

// Asked before each piece a hash reads; once it answers true, the hash stops with an error.
using HashCancelled = std::function<bool()>;

// The size of the pieces a hash reads: large enough that a read costs little beside the
// hashing, small enough to stay in the core's own cache.
inline constexpr size_t kHashPiece = 128 * 1024;

// Whether the file at `path` differs from the expected MD5 checksum (32 lower-case hex
// digits, compared byte for byte). A missing or unreadable file is an error, which callers
// treat as a difference.
Expected<bool> CheckLocalFileDiffers(const std::string& expected_md5, const std::string& path,
                                     const HashCancelled& cancelled = {});

// The MD5 digest of a file as 32 lower-case hex digits, read in bounded pieces. Only a regular
// file (or a link to one) is read: a FIFO, a device, a socket or a folder is an error, and is
// not opened for reading (platform::OpenRegularFile).
Expected<std::string> FileMd5(const std::string& path, const HashCancelled& cancelled = {});
// The same of a file FileMd5 opened (platform::OpenRegularFile), read from where it stands to
// its end; `path` names it in errors.
Expected<std::string> OpenFileMd5(std::FILE* file, const std::string& path,
                                  const HashCancelled& cancelled = {});

}  // namespace zandrel::files
