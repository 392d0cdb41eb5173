#include "sync/file_care.h"

#include <fmt/printf.h>

#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace zandrel::sync {

namespace fs = std::filesystem;

namespace {

// Why a file the trash could not take stays, and what the user can do about it (the Settings
// page's label of use-trash). Callers put the file's path and what they did in front.
Error KeptBecause(const Error& reason, const char* instead) {
  return Error{fmt::sprintf(
      "the trash could not take it (%s); it was kept. Switch off \"Move to trash\" in Settings "
      "to let Zandrel %s it.",
      reason.message, instead)};
}

}  // namespace

Expected<SetAsideOutcome> SetAside(const std::string& path, const FileCare& care) {
  fs::path target = platform::FsPath(path);
  if (care.use_trash) {
    auto trashed = platform::MoveToTrash(target);
    if (trashed) return SetAsideOutcome::kTrashed;
    std::error_code ec;
    // Nothing there: nothing was kept either.
    if (!fs::exists(fs::symlink_status(target, ec))) return Fail("%s", trashed.error().message);
    return std::unexpected(KeptBecause(trashed.error(), "delete"));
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

Expected<void> KeepPreviousCopy(const std::string& path, const FileCare& care) {
  if (!care.use_trash) return {};
  fs::path target = platform::FsPath(path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return {};
  auto trashed = platform::MoveToTrash(target);
  if (!trashed) return std::unexpected(KeptBecause(trashed.error(), "replace"));
  return {};
}

}  // namespace zandrel::sync
