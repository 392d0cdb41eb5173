#include "sync/file_operations.h"

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/files.h"

namespace zandrel::sync {

namespace {

// A record without a local path is one whose name was refused; nothing is touched for it.
Expected<void> Download(const FileSyncItem& file) {
  if (file.LocalFilePath.empty()) return Fail("no local path for file \"%s\"", file.Name);
  return files::DownloadFile(file.LocalFilePath, file.File.Url);
}

FileSyncItem Downloaded(FileSyncItem file, const char* status, const char* failure) {
  auto downloaded = Download(file);
  if (downloaded) {
    file.Status = status;
    file.StatusMessage = "Downloaded file";
  } else {
    file.Status = file_status::kFailed;
    file.StatusMessage = fmt::sprintf(failure, file.LocalFilePath, downloaded.error().message);
  }
  return file;
}

}  // namespace

FileSyncItem CreateFile(FileSyncItem file) {
  return Downloaded(std::move(file), file_status::kCreated, "Could not create %s: %s");
}

FileSyncItem UpdateFile(FileSyncItem file) {
  return Downloaded(std::move(file), file_status::kUpdated, "Could not update %s: %s");
}

FileSyncItem RemoveFile(FileSyncItem file) {
  std::string error;
  if (file.LocalFilePath.empty()) {
    error = fmt::sprintf("no local path for file \"%s\"", file.Name);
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

}  // namespace zandrel::sync
