#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "files/files.h"

namespace zandrel::files {

// The most downloads that run at once, and the most connections open to one host. An HTTP/1.1
// connection carries one file per round trip: with 100 ms per answer and files of about
// 100 KB, it takes this many to keep a 100 Mbit/s line busy (as download managers do).
inline constexpr size_t kMaxParallelDownloads = 16;

struct DownloadRequest {
  std::string destination;
  std::string url;
  // The MD5 the service listed for the file (32 hex digits); empty when it listed none.
  std::string md5;
  // Called after a complete download, right before it takes the place of `destination`
  // (whether or not a file is there); none: nothing is called. When it fails, the download is
  // discarded, `destination` is left as it is, and the download fails with its error.
  std::function<Expected<void>(const std::string& destination)> before_replace;
};

// Runs downloads side by side, keeping connections open between them: a later download from
// the same host reuses an idle connection instead of opening a new one. Each download behaves
// exactly as DownloadFile (temporary file beside the destination, replaced only after a
// complete 200 answer with the listed checksum, the same errors). Several threads may call
// DownloadAll at once: their requests share the downloads in flight, started in the order
// they came, so that one caller's last slow file leaves the other places to the others.
class Downloader {
 public:
  explicit Downloader(DownloadOptions options = {});
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Downloads every request, up to kMaxParallelDownloads at once (counting every caller's),
  // started in the order given; returns when all have ended, with one result per request in
  // the same order. A failure touches only its own request. Requests must have distinct
  // destinations: which of two downloads into one destination ends up there is not defined.
  std::vector<Expected<void>> DownloadAll(std::span<const DownloadRequest> requests);

  Expected<void> Download(const std::string& destination, const std::string& url,
                          const std::string& expected_md5 = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zandrel::files
