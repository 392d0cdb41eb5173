#include "sync/sync_processors.h"

#include <fmt/printf.h>

#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "sync/file_operations.h"
#include "sync/library.h"

namespace zandrel::sync {

LiverySyncItem FolderProcessor::Failed(LiverySyncItem item, std::string message,
                                       const std::string& logged) const {
  item.Status = livery_status::kFailed;
  item.StatusMessage = std::move(message);
  log_.LogErrorf("%s", logged);
  return item;
}

LiverySyncItem FolderProcessor::ProcessItem(LiverySyncItem item) const {
  std::string folder = folders_.GetLiveryFolder() + "/" + item.Livery.FolderName;
  if (auto plain = acc::CheckPlainName(item.Livery.FolderName, "folder"); !plain) {
    return Failed(std::move(item),
                  fmt::sprintf("Could not create folder %s", platform::DisplayPath(folder)),
                  fmt::sprintf("Could not create folder %s: %s", platform::DisplayPath(folder),
                               plain.error().message));
  }
  FolderKind kind = KindOfLiveryFolder(folder);
  if (kind == FolderKind::kLink) {
    // The evaluation leaves links alone; this one came after it.
    std::string message =
        fmt::sprintf("The folder %s is a link; Zandrel never syncs through a link",
                     platform::DisplayPath(folder));
    return Failed(std::move(item), message, message);
  }
  std::error_code ec;
  std::filesystem::create_directories(platform::FsPath(folder), ec);
  if (ec) {
    return Failed(std::move(item),
                  fmt::sprintf("Could not create folder %s", platform::DisplayPath(folder)),
                  fmt::sprintf("Could not create folder %s: %s", platform::DisplayPath(folder),
                               ErrorCodeText(ec)));
  }
  // The marker goes in before any file, so that a run cancelled, killed or crashed half-way
  // leaves a folder that the next one knows as ours. Its content depends on the readme only.
  if (kind != FolderKind::kOurs) {
    std::string marker = acc::GetPathForFileName(folder, kMarkerFileName);
    if (auto written = platform::WriteFileAtomic(marker, MarkerContent(item.Livery)); !written) {
      return Failed(
          std::move(item),
          fmt::sprintf("Could not write the marker file %s", platform::DisplayPath(marker)),
          fmt::sprintf("Could not write the marker file %s: %s", platform::DisplayPath(marker),
                       written.error().message));
    }
  }
  // A run killed while downloading leaves its temporary files behind; this one clears them
  // before it downloads into the folder.
  if (auto removed = RemoveLeftoverDownloads(folder); !removed) {
    log_.LogWarningf("Could not remove leftover downloads: %s", removed.error().message);
  } else if (*removed > 0) {
    log_.LogInfof("Removed %d leftover downloads from %s", static_cast<int64_t>(*removed),
                  platform::DisplayPath(folder));
  }
  return item;
}

LiverySyncItem DownloadFileProcessor::ProcessItem(LiverySyncItem item, const FileCare& care) {
  SyncFiles(item.LiveryFiles, *downloader_, care, cache_);
  bool failed = false;
  for (const auto& file : item.LiveryFiles) {
    if (file.Status == file_status::kFailed) failed = true;
    // Only a cancel leaves a file waiting for its download.
    if (file.Status == file_status::kNew || file.Status == file_status::kUpdatePending) {
      return item;
    }
  }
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

bool DownloadFileProcessor::Unfinished(const LiverySyncItem& item) {
  return item.Status == livery_status::kNew || item.Status == livery_status::kUpdatePending;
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
