#include "sync/sync_processors.h"

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "sync/file_operations.h"

namespace zandrel::sync {

LiverySyncItem FolderProcessor::ProcessItem(LiverySyncItem item) const {
  std::string folder = folders_.GetLiveryFolder() + "/" + item.Livery.FolderName;
  std::string error;
  if (auto plain = acc::CheckPlainName(item.Livery.FolderName, "folder"); !plain) {
    error = plain.error().message;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(platform::NativePath(folder), ec);
    if (ec) error = ec.message();
  }
  if (!error.empty()) {
    item.Status = livery_status::kFailed;
    item.StatusMessage = fmt::sprintf("Could not create folder %s", folder);
    log_.LogErrorf("Could not create folder %s: %s", folder, error);
  }
  return item;
}

LiverySyncItem DownloadFileProcessor::ProcessItem(LiverySyncItem item) {
  SyncFiles(item.LiveryFiles, *downloader_);
  bool failed = false;
  for (const auto& file : item.LiveryFiles) {
    if (file.Status == file_status::kFailed) failed = true;
    // Only a cancel leaves a file waiting for its download.
    if (file.Status == file_status::kNew || file.Status == file_status::kUpdatePending) {
      cancelled_ = true;
    }
  }
  if (cancelled_) return item;
  if (failed) {
    item.Status = livery_status::kFailed;
    item.StatusMessage = "Failed while syncing files";
  } else if (item.Status == livery_status::kNew) {
    item.Status = livery_status::kCreated;
    item.StatusMessage = "Created livery files";
  } else {
    item.Status = livery_status::kUpdated;
    item.StatusMessage = "Updated livery files";
  }
  return item;
}

LiverySyncItem ZandrelTxtProcessor::ProcessItem(LiverySyncItem item) const {
  if (auto plain = acc::CheckPlainName(item.Livery.FolderName, "folder"); !plain) {
    log_.LogErrorf("Failed opening txt file: %s", plain.error().message);
    return item;
  }
  std::string path = acc::GetPathForFileName(
      folders_.GetLiveryFolder() + "/" + item.Livery.FolderName, kMarkerFileName);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    log_.LogErrorf("Failed opening txt file: %s",
                   fmt::sprintf("open %s: %s", path, std::strerror(errno)));
    return item;
  }
  std::string content = item.Livery.Readme + "\r\n\r\n" + kMarkerLine;
  if (std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
    log_.LogErrorf("Failed writing txt file: %s",
                   fmt::sprintf("write %s: %s", path, std::strerror(errno)));
    std::fclose(file);
    return item;
  }
  if (std::fclose(file) != 0) {
    log_.LogErrorf("Failed closing txt file: %s",
                   fmt::sprintf("close %s: %s", path, std::strerror(errno)));
  }
  return item;
}

}  // namespace zandrel::sync
