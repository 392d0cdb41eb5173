#include "update/replace.h"

#include <cerrno>
#include <system_error>

#include "platform/file_io.h"
#include "platform/paths.h"

namespace zandrel::update {

namespace fs = std::filesystem;

void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

namespace {

// Makes the staged file an executable whose bytes are on the disk, so that the rename that
// follows never exposes a half-written file. A link at `path` is refused, never followed.
Expected<void> SealStagedFile(const fs::path& path) {
  return platform::SealExecutable(platform::Utf8Path(path));
}

}  // namespace

Expected<void> CheckReleaseFileName(std::string_view name) {
  const char* reason = nullptr;
  if (name.empty()) {
    reason = "it is empty";
  } else if (name.find('\0') != std::string_view::npos) {
    reason = "it holds a NUL character";
  } else if (name.find('/') != std::string_view::npos ||
             name.find('\\') != std::string_view::npos) {
    reason = "it holds a path separator";
  } else if (name == "." || name.find("..") != std::string_view::npos) {
    reason = "it names a parent or the current folder";
  } else if (name.find(':') != std::string_view::npos) {
    reason = "it holds a drive or stream separator";
  }
  if (reason != nullptr) {
    std::string shown(name);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return Fail("refusing release file name '%s': %s", shown, reason);
  }
  return {};
}

Expected<fs::path> prepareBackupDir(const fs::path& dir, const std::string& version) {
  fs::path backup = dir / "old_versions" / platform::FsPath(version);
  std::error_code ec;
  fs::create_directories(backup, ec);
  if (ec) return Fail("mkdir %s: %s", platform::Utf8Path(backup), ErrorCodeText(ec));
  // create_directories does not report a file in the way of the last element.
  if (!fs::is_directory(backup, ec)) {
    return Fail("mkdir %s: not a directory", platform::Utf8Path(backup));
  }
  return backup;
}

fs::path TempPathFor(const fs::path& target) {
  fs::path name = target.filename();
  name += ".new";
  return target.parent_path() / (fs::path(".") += name);
}

Expected<void> RenamePath(const fs::path& from, const fs::path& to) {
  return platform::RenameFile(platform::Utf8Path(from), platform::Utf8Path(to));
}

Expected<void> LinkOrCopyPath(const fs::path& existing, const fs::path& copy) {
  std::error_code ec;
  fs::create_hard_link(existing, copy, ec);
  if (!ec) return {};
  // Some file systems (FAT on a USB stick, some network shares) have no hard links.
  std::error_code copy_ec;
  fs::copy_file(existing, copy, copy_ec);
  if (!copy_ec) return {};
  RemoveQuietly(copy);
  return Fail("link %s %s: %s", platform::Utf8Path(existing), platform::Utf8Path(copy),
              ErrorCodeText(ec));
}

Expected<void> ReplaceFile(const fs::path& target, const fs::path& staged,
                           const std::optional<fs::path>& keep, const RenameFunction& rename,
                           const KeepFunction& keep_as) {
  auto fail = [&](Expected<void> error) {
    RemoveQuietly(staged);
    return error;
  };
  if (auto sealed = SealStagedFile(staged); !sealed) return fail(sealed);
  if (keep) {
    // A backup of the same name from an earlier update of this version is replaced.
    RemoveQuietly(*keep);
    if (auto kept = keep_as(target, *keep); !kept) return fail(kept);
  }
  // The running program's file keeps its name until the new file takes it over in one step;
  // the backup is a second name of the same file, so nothing is ever missing at `target`.
  if (auto placed = rename(staged, target); !placed) return fail(placed);
  return {};
}

Expected<void> ReplaceFileAside(const fs::path& target, const fs::path& staged,
                                const std::optional<fs::path>& keep, const RenameFunction& rename) {
  auto fail = [&](Expected<void> error) {
    RemoveQuietly(staged);
    return error;
  };
  if (auto sealed = SealStagedFile(staged); !sealed) return fail(sealed);
  if (!keep) {
    // A file this process put there itself is not the running program's: it can be
    // replaced in one step.
    if (auto placed = rename(staged, target); !placed) return fail(placed);
    return {};
  }
  // A backup of the same name from an earlier update of this version is replaced.
  RemoveQuietly(*keep);
  if (auto aside = rename(target, *keep); !aside) return fail(aside);
  if (auto placed = rename(staged, target); !placed) {
    // Put the previous file back; if even that fails it stays whole at `keep`.
    (void)rename(*keep, target);
    return fail(placed);
  }
  return {};
}

Expected<void> InstallFile(const fs::path& target, const fs::path& staged,
                           const std::optional<fs::path>& keep) {
  if (platform::CanReplaceRunningProgram()) return ReplaceFile(target, staged, keep);
  return ReplaceFileAside(target, staged, keep);
}

}  // namespace zandrel::update
