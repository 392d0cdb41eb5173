#include "update/replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zandrel::update {

namespace fs = std::filesystem;

void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

namespace {

// Writes `bytes` to a new file at `path` with permission bits 0755 (anything there before is
// removed, so a link left there is never followed), and flushes them to the disk so that the
// rename that follows never exposes a half-written file.
Expected<void> WriteExecutableFile(const fs::path& path, std::string_view bytes) {
  RemoveQuietly(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return Fail("open %s: %s", path.string(), std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail("write %s: %s", path.string(), std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return Fail("write %s: %s", path.string(), std::strerror(err));
  }
  if (::close(fd) != 0) return Fail("write %s: %s", path.string(), std::strerror(errno));
  return {};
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
  fs::path backup = dir / "old_versions" / version;
  std::error_code ec;
  fs::create_directories(backup, ec);
  if (ec) return Fail("mkdir %s: %s", backup.string(), ec.message());
  // create_directories does not report a file in the way of the last element.
  if (!fs::is_directory(backup, ec)) return Fail("mkdir %s: not a directory", backup.string());
  return backup;
}

fs::path TempPathFor(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".new");
}

Expected<void> RenamePath(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Fail("rename %s %s: %s", from.string(), to.string(), ec.message());
  return {};
}

Expected<void> ReplaceFile(const fs::path& target, std::string_view bytes, const fs::path& keep,
                           const RenameFunction& rename) {
  fs::path temp = TempPathFor(target);
  if (auto written = WriteExecutableFile(temp, bytes); !written) {
    RemoveQuietly(temp);
    return written;
  }
  // A backup of the same name from an earlier update of this version is replaced.
  RemoveQuietly(keep);
  if (auto moved = rename(target, keep); !moved) {
    RemoveQuietly(temp);
    return moved;
  }
  if (auto placed = rename(temp, target); !placed) {
    // Put the previous file back; if that fails too it is only at `keep`.
    (void)rename(keep, target);
    RemoveQuietly(temp);
    return placed;
  }
  return {};
}

}  // namespace zandrel::update
