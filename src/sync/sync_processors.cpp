#include "sync/sync_processors.h"

#include <fmt/printf.h>

#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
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
    std::filesystem::create_directories(platform::FsPath(folder), ec);
    if (ec) error = ec.message();
  }
  if (!error.empty()) {
    item.Status = livery_status::kFailed;
    item.StatusMessage = fmt::sprintf("Could not create folder %s", folder);
    log_.LogErrorf("Could not create folder %s: %s", folder, error);
    return item;
  }
  // A run killed while downloading leaves its temporary files behind; this one clears them
  // before it downloads into the folder.
  if (auto removed = RemoveLeftoverDownloads(folder); !removed) {
    log_.LogWarningf("Could not remove leftover downloads: %s", removed.error().message);
  } else if (*removed > 0) {
    log_.LogInfof("Removed %d leftover downloads from %s", static_cast<int64_t>(*removed), folder);
  }
  return item;
}

LiverySyncItem DownloadFileProcessor::ProcessItem(LiverySyncItem item, const FileCare& care) {
  SyncFiles(item.LiveryFiles, *downloader_, care);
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

std::string MarkerContent(const api::Livery& livery) {
  return livery.Readme + "\r\n\r\n" + kMarkerLine;
}

LiverySyncItem ZandrelTxtProcessor::ProcessItem(LiverySyncItem item) const {
  if (auto plain = acc::CheckPlainName(item.Livery.FolderName, "folder"); !plain) {
    log_.LogErrorf("Failed opening txt file: %s", plain.error().message);
    return item;
  }
  std::string path = acc::GetPathForFileName(
      folders_.GetLiveryFolder() + "/" + item.Livery.FolderName, kMarkerFileName);
  // Replaced whole, so that a kill or a full disk leaves the old marker or the new one, and a
  // link in its place is replaced rather than written through.
  if (auto written = platform::WriteFileAtomic(path, MarkerContent(item.Livery)); !written) {
    log_.LogErrorf("Failed writing txt file: %s", written.error().message);
  }
  return item;
}

}  // namespace zandrel::sync
