#include "sync/file_care.h"

#include <fmt/printf.h>

#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace zandrel::sync {

namespace fs = std::filesystem;

Expected<SetAsideOutcome> SetAside(const std::string& path, const FileCare& care) {
  fs::path target = platform::FsPath(path);
  if (care.use_trash) {
    auto trashed = platform::MoveToTrash(target);
    if (trashed) return SetAsideOutcome::kTrashed;
    std::error_code ec;
    // Nothing there: nothing to delete either.
    if (!fs::exists(fs::symlink_status(target, ec))) return Fail("%s", trashed.error().message);
    if (care.log != nullptr) {
      care.log->LogWarningf("Could not move %s to the trash (%s); deleting it", path,
                            trashed.error().message);
    }
  }
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
    if (ec) return Fail("remove %s: %s", path, ec.message());
  } else if (auto removed = platform::RemoveFile(path); !removed) {
    return Fail("remove %s: %s", path, removed.error().text);
  }
  return SetAsideOutcome::kDeleted;
}

void KeepPreviousCopy(const std::string& path, const FileCare& care) {
  if (!care.use_trash) return;
  fs::path target = platform::FsPath(path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return;
  auto trashed = platform::MoveToTrash(target);
  if (!trashed && care.log != nullptr) {
    care.log->LogWarningf(
        "Could not move the previous copy of %s to the trash (%s); it is replaced", path,
        trashed.error().message);
  }
}

}  // namespace zandrel::sync
