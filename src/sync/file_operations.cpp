#include "sync/file_operations.h"

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "files/files.h"

namespace zandrel::sync {

namespace {

constexpr char kCreateFailure[] = "Could not create %s: %s";
constexpr char kUpdateFailure[] = "Could not update %s: %s";

// A record without a local path is one whose name was refused; nothing is touched for it.
Expected<void> NoLocalPath(const FileSyncItem& file) {
  return Fail("no local path for file \"%s\"", file.Name);
}

FileSyncItem Downloaded(FileSyncItem file, const Expected<void>& downloaded, const char* status,
                        const char* failure) {
  if (downloaded) {
    file.Status = status;
    file.StatusMessage = "Downloaded file";
  } else {
    file.Status = file_status::kFailed;
    file.StatusMessage = fmt::sprintf(failure, file.LocalFilePath, downloaded.error().message);
  }
  return file;
}

FileSyncItem Download(FileSyncItem file, const char* status, const char* failure) {
  auto downloaded =
      file.LocalFilePath.empty()
          ? NoLocalPath(file)
          : files::DownloadFile(file.LocalFilePath, file.File.Url, {}, file.File.Checksums.Md5);
  return Downloaded(std::move(file), downloaded, status, failure);
}

// The record of a sync after its download ended with `downloaded`.
FileSyncItem AfterDownload(FileSyncItem file, const Expected<void>& downloaded) {
  bool create = file.Status == file_status::kNew;
  return Downloaded(std::move(file), downloaded,
                    create ? file_status::kCreated : file_status::kUpdated,
                    create ? kCreateFailure : kUpdateFailure);
}

}  // namespace

FileSyncItem CreateFile(FileSyncItem file) {
  return Download(std::move(file), file_status::kCreated, kCreateFailure);
}

FileSyncItem UpdateFile(FileSyncItem file) {
  return Download(std::move(file), file_status::kUpdated, kUpdateFailure);
}

FileSyncItem RemoveFile(FileSyncItem file) {
  std::string error;
  if (file.LocalFilePath.empty()) {
    error = NoLocalPath(file).error().message;
  } else if (std::remove(file.LocalFilePath.c_str()) != 0) {
    error = fmt::sprintf("remove %s: %s", file.LocalFilePath, std::strerror(errno));
  }
  if (error.empty()) {
    file.Status = file_status::kRemoved;
    file.StatusMessage = "Removed file";
  } else {
    file.Status = file_status::kFailed;
    file.StatusMessage = fmt::sprintf("Could not remove file %s: %s", file.LocalFilePath, error);
  }
  return file;
}

void SyncFiles(std::vector<FileSyncItem>& list, files::Downloader& downloader) {
  size_t begin = 0;
  while (begin < list.size()) {
    // A batch runs side by side. It ends before the first record whose path an earlier record
    // of the batch already writes or removes, so that operations on one path keep their order.
    std::set<std::string, std::less<>> paths;
    std::vector<size_t> downloads;
    std::vector<files::DownloadRequest> requests;
    size_t end = begin;
    for (; end < list.size(); ++end) {
      FileSyncItem& file = list[end];
      bool download =
          file.Status == file_status::kNew || file.Status == file_status::kUpdatePending;
      bool remove = file.Status == file_status::kRemovalPending;
      if (!download && !remove) continue;
      if (file.LocalFilePath.empty()) {
        if (remove) {
          file = RemoveFile(std::move(file));
        } else {
          auto refused = NoLocalPath(file);
          file = AfterDownload(std::move(file), refused);
        }
        continue;
      }
      if (!paths.insert(file.LocalFilePath).second) break;
      if (remove) {
        // No other record of the batch touches this path, so it may go first.
        file = RemoveFile(std::move(file));
        continue;
      }
      downloads.push_back(end);
      requests.push_back({file.LocalFilePath, file.File.Url, file.File.Checksums.Md5});
    }
    auto outcomes = downloader.DownloadAll(requests);
    for (size_t i = 0; i < downloads.size(); ++i) {
      // A cancelled download leaves its record as it was: nothing happened to the file.
      if (!outcomes[i] && files::IsCancelled(outcomes[i].error())) continue;
      list[downloads[i]] = AfterDownload(std::move(list[downloads[i]]), outcomes[i]);
    }
    begin = end;
  }
}

}  // namespace zandrel::sync
