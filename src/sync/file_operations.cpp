#include "sync/file_operations.h"

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "files/files.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace zandrel::sync {

namespace {

constexpr char kCreateFailure[] = "Could not create %s: %s";
constexpr char kUpdateFailure[] = "Could not update %s: %s";
// The server refused the file: said so, so that it does not read as a fault of the disk.
constexpr char kRefusedFailure[] = "Could not download %s: the server answered %s";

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
    if (auto refused = files::RefusedStatus(downloaded.error())) {
      file.StatusMessage =
          fmt::sprintf(kRefusedFailure, platform::DisplayPath(file.LocalFilePath), *refused);
    } else {
      file.StatusMessage = fmt::sprintf(failure, platform::DisplayPath(file.LocalFilePath),
                                        downloaded.error().message);
    }
  }
  return file;
}

// The download of a record's file; the copy it replaces goes the way `care` says.
files::DownloadRequest RequestFor(const FileSyncItem& file, const FileCare& care) {
  files::DownloadRequest request{file.LocalFilePath, file.File->Url, file.File->Checksums.Md5};
  if (care.use_trash) {
    request.before_replace = [care](const std::string& path) {
      return KeepPreviousCopy(path, care);
    };
  }
  return request;
}

FileSyncItem Download(FileSyncItem file, const char* status, const char* failure,
                      const FileCare& care) {
  Expected<void> downloaded;
  if (file.LocalFilePath.empty()) {
    downloaded = NoLocalPath(file);
  } else {
    files::DownloadRequest request = RequestFor(file, care);
    downloaded = std::move(files::Downloader().DownloadAll({&request, 1}).front());
  }
  return Downloaded(std::move(file), downloaded, status, failure);
}

// The record of a sync after its download ended with `downloaded`.
FileSyncItem AfterDownload(FileSyncItem file, const Expected<void>& downloaded) {
  bool create = file.Status == file_status::kNew;
  return Downloaded(std::move(file), downloaded,
                    create ? file_status::kCreated : file_status::kUpdated,
                    create ? kCreateFailure : kUpdateFailure);
}

// Whether a folder stands at `path` (not a link to one). A livery file is never a folder: a
// name that reached one (the livery folder itself, through a name Windows shortens) is left.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(platform::FsPath(path), ec));
}

}  // namespace

FileSyncItem CreateFile(FileSyncItem file) {
  // Nothing is there to keep.
  return Download(std::move(file), file_status::kCreated, kCreateFailure,
                  FileCare{.use_trash = false});
}

FileSyncItem UpdateFile(FileSyncItem file, const FileCare& care) {
  return Download(std::move(file), file_status::kUpdated, kUpdateFailure, care);
}

FileSyncItem RemoveFile(FileSyncItem file, const FileCare& care) {
  std::string error;
  bool trashed = false;
  if (file.LocalFilePath.empty()) {
    error = NoLocalPath(file).error().message;
  } else if (IsFolder(file.LocalFilePath)) {
    error = "it is a folder, which is left alone";
  } else if (auto removed = SetAside(file.LocalFilePath, care); !removed) {
    error = removed.error().message;
  } else {
    trashed = *removed == SetAsideOutcome::kTrashed;
  }
  if (error.empty()) {
    file.Status = file_status::kRemoved;
    file.StatusMessage = trashed ? std::string(platform::kMovedToTrash) : "Removed file";
  } else {
    file.Status = file_status::kFailed;
    file.StatusMessage = fmt::sprintf("Could not remove file %s: %s",
                                      platform::DisplayPath(file.LocalFilePath), error);
  }
  return file;
}

void SyncFiles(std::vector<FileSyncItem>& list, files::Downloader& downloader, const FileCare& care,
               files::ChecksumCache* cache) {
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
          file = RemoveFile(std::move(file), care);
        } else {
          auto refused = NoLocalPath(file);
          file = AfterDownload(std::move(file), refused);
        }
        continue;
      }
      if (!paths.insert(file.LocalFilePath).second) break;
      if (remove) {
        // No other record of the batch touches this path, so it may go first.
        file = RemoveFile(std::move(file), care);
        continue;
      }
      downloads.push_back(end);
      // Only a file that a download replaces has a previous copy to keep.
      requests.push_back(RequestFor(
          file, file.Status == file_status::kUpdatePending ? care : FileCare{.use_trash = false}));
    }
    auto outcomes = downloader.DownloadAll(requests);
    for (size_t i = 0; i < downloads.size(); ++i) {
      // A cancelled download leaves its record as it was: nothing happened to the file.
      if (!outcomes[i] && files::IsCancelled(outcomes[i].error())) continue;
      if (outcomes[i] && cache != nullptr && !requests[i].md5.empty()) {
        cache->Remember(list[downloads[i]].LocalFilePath, requests[i].md5);
      }
      list[downloads[i]] = AfterDownload(std::move(list[downloads[i]]), outcomes[i]);
    }
    begin = end;
  }
}

bool IsLeftoverDownloadName(std::string_view name) {
  constexpr std::string_view kSuffix = ".zandrel-download";
  constexpr size_t kDigits = 8;
  if (!name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  // At least one character of the file's own name before ".<digits>".
  if (name.size() < kDigits + 2) return false;
  std::string_view digits = name.substr(name.size() - kDigits);
  if (name[name.size() - kDigits - 1] != '.') return false;
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Expected<size_t> RemoveLeftoverDownloads(const std::string& folder) {
  namespace fs = std::filesystem;
  fs::path dir = platform::FsPath(folder);
  auto type = platform::TypeOfEntry(folder);
  if (!type || *type != platform::EntryType::kFolder) return 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail("list %s: %s", platform::DisplayPath(folder), ErrorCodeText(ec));
  size_t removed = 0;
  std::optional<Error> first;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!IsLeftoverDownloadName(entry.path().filename().string())) continue;
    auto entry_type = platform::TypeOfEntry(platform::Utf8Path(entry.path()));
    if (!entry_type || *entry_type != platform::EntryType::kFile) continue;
    std::error_code remove_ec;
    if (fs::remove(entry.path(), remove_ec)) {
      ++removed;
    } else if (remove_ec && !first) {
      first = Error{fmt::sprintf("remove %s: %s",
                                 platform::DisplayPath(platform::Utf8Path(entry.path())),
                                 ErrorCodeText(remove_ec))};
    }
  }
  if (ec && !first)
    first = Error{fmt::sprintf("list %s: %s", platform::DisplayPath(folder), ErrorCodeText(ec))};
  if (first) return std::unexpected(*first);
  return removed;
}

}  // namespace zandrel::sync
