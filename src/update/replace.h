#pragma once

#include <filesystem>
#include <functional>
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

// Removes whatever is at `path`, ignoring any error.
void RemoveQuietly(const std::filesystem::path& path);

// Puts `bytes` (already verified) in place of `target` and keeps the previous file at `keep`:
// the bytes go to the temporary file first, the old file is moved to `keep`, the temporary
// file takes the target's name; if that last rename fails the old file is moved back.
// `rename` is the file system's rename; tests pass a failing one.
Expected<void> ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                           const std::filesystem::path& keep,
                           const RenameFunction& rename = RenamePath);

}  // namespace zandrel::update
