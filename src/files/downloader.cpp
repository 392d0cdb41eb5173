// What the downloader does the same whatever engine moves the bytes.
#include "files/downloader.h"

#include <span>

namespace zandrel::files {

Expected<void> Downloader::Download(const std::string& destination, const std::string& url,
                                    const std::string& expected_md5) {
  DownloadRequest request{destination, url, expected_md5};
  return DownloadAll(std::span(&request, 1)).front();
}

}  // namespace zandrel::files
