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
      "%s could not take it (%s); it was kept. Switch off \"Move to trash\" in Settings to let "
      "Zandrel %s it.",
      platform::kTheTrash, reason.message, instead)};
}

}  // namespace

Expected<SetAsideOutcome> SetAside(const std::string& path, const FileCare& care) {
  fs::path target = platform::FsPath(path);
  auto type = platform::TypeOfEntry(path);
  // A link goes itself, never through the trash: it holds nothing of the user's, and a trash
  // (the Recycle Bin through the shell, Wine's) may follow it to what it points to.
  if (type && *type == platform::EntryType::kLink) {
    if (auto removed = platform::RemoveLink(path); !removed)
      return std::unexpected(removed.error());
    return SetAsideOutcome::kDeleted;
  }
  if (care.use_trash) {
    auto trashed = platform::MoveToTrash(target);
    if (trashed) return SetAsideOutcome::kTrashed;
    std::error_code ec;
    // Nothing there: nothing was kept either.
    if (!fs::exists(fs::symlink_status(target, ec))) return Fail("%s", trashed.error().message);
    return std::unexpected(KeptBecause(trashed.error(), "delete"));
  }
  if (type && *type == platform::EntryType::kFolder) {
    if (auto removed = platform::RemoveTree(path); !removed)
      return std::unexpected(removed.error());
  } else if (auto removed = platform::RemoveFile(path); !removed) {
    return Fail("remove %s: %s", platform::DisplayPath(path), removed.error().text);
  }
  return SetAsideOutcome::kDeleted;
}

Expected<void> KeepPreviousCopy(const std::string& path, const FileCare& care) {
  if (!care.use_trash) return {};
  auto type = platform::TypeOfEntry(path);
  // Nothing to keep; a link is replaced itself, and what it points to stays where it is.
  if (!type || *type == platform::EntryType::kMissing || *type == platform::EntryType::kLink) {
    return {};
  }
  auto trashed = platform::MoveToTrash(platform::FsPath(path));
  if (!trashed) return std::unexpected(KeptBecause(trashed.error(), "replace"));
  return {};
}

}  // namespace zandrel::sync
