#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// The file steps of an update: release file names, the backup folder and the replacement
// of an installed file.
namespace zandrel::update {

// Refuses release file names that could reach outside the executable's folder: empty, "."
// or "..", or holding "/", "\", "..", ":" or a NUL.
Expected<void> CheckReleaseFileName(std::string_view name);

// Creates `dir`/old_versions/`version` with all missing parents and returns its path.
Expected<std::filesystem::path> prepareBackupDir(const std::filesystem::path& dir,
                                                 const std::string& version);

// "." + last element + ".new" in the folder of `target`.
std::filesystem::path TempPathFor(const std::filesystem::path& target);

using RenameFunction =
    std::function<Expected<void>(const std::filesystem::path&, const std::filesystem::path&)>;
Expected<void> RenamePath(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file at `existing` a second name `copy` without moving it: a hard link, or a copy
// where the file system has no hard links. `existing` itself is never touched.
using KeepFunction =
    std::function<Expected<void>(const std::filesystem::path&, const std::filesystem::path&)>;
Expected<void> LinkOrCopyPath(const std::filesystem::path& existing,
                              const std::filesystem::path& copy);

// Removes whatever is at `path`, ignoring any error.
void RemoveQuietly(const std::filesystem::path& path);

// Puts the verified file `staged` (in the target's folder, see TempPathFor) in place of
// `target`. With `keep`, the previous file is first kept there, replacing whatever was at
// `keep`. The staged file gets permission bits 0755 and is flushed to the disk, the old file
// gets its second name at `keep` (`keep_as`), and the staged file is renamed over the target
// (`rename`): `target` names a whole file, old or new, at every moment. On failure the target
// is untouched and the staged file removed. Tests pass failing or watching steps.
Expected<void> ReplaceFile(const std::filesystem::path& target, const std::filesystem::path& staged,
                           const std::optional<std::filesystem::path>& keep,
                           const RenameFunction& rename = RenamePath,
                           const KeepFunction& keep_as = LinkOrCopyPath);

// The same for systems that refuse to replace or delete the file of a running program but
// let it be renamed (Windows): with `keep`, the previous file is first moved there (replacing
// whatever was at `keep`), then the staged file takes the target's name; if that fails, the
// previous file is moved back. Between the two renames nothing is at `target`. Without
// `keep`, the staged file is renamed over the target. On failure the staged file is removed.
Expected<void> ReplaceFileAside(const std::filesystem::path& target,
                                const std::filesystem::path& staged,
                                const std::optional<std::filesystem::path>& keep,
                                const RenameFunction& rename = RenamePath);

// The replacement of this system: ReplaceFile where the running program's file can be
// replaced by a rename, else ReplaceFileAside.
Expected<void> InstallFile(const std::filesystem::path& target,
                           const std::filesystem::path& staged,
                           const std::optional<std::filesystem::path>& keep);

}  // namespace zandrel::update
