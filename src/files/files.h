#pragma once

#include <chrono>
#include <string>

#include "core/error.h"

namespace zandrel::files {

// Whether something (a file or a folder) exists at `path`, following links. A missing path is
// false without an error; any other failure (access denied, ...) is an error.
Expected<bool> LocalFileExists(const std::string& path);

struct DownloadOptions {
  // The download fails when no byte has arrived for this long; a slow but moving download
  // has no time limit.
  std::chrono::milliseconds stall_timeout{60'000};
};

// Downloads `url` (a plain GET without the client's headers, redirects followed) into
// `destination`. The body goes to a temporary file beside the destination, which replaces it
// only after a complete 200 answer; on failure the previous file stays untouched and the
// temporary file is removed. A status other than 200 gives "bad status: <code> <reason>".
// Downloads that should run side by side and share connections use a Downloader
// (files/downloader.h).
Expected<void> DownloadFile(const std::string& destination, const std::string& url,
                            const DownloadOptions& options = {});

// Whether the file at `path` differs from the expected MD5 checksum (32 lower-case hex
// digits, compared byte for byte). A missing or unreadable file is an error, which callers
// treat as a difference.
Expected<bool> CheckLocalFileDiffers(const std::string& expected_md5, const std::string& path);

// The MD5 digest of a file as 32 lower-case hex digits, read in bounded pieces.
Expected<std::string> FileMd5(const std::string& path);

}  // namespace zandrel::files
