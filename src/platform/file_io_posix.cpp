#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/file_io.h"

namespace zandrel::platform {

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// Makes the rename itself durable; a failure here leaves the new file in place, so it is
// not reported.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Expected<void> WriteFileAtomic(const std::string& path, std::string_view content,
                               const AtomicWriteOptions& options) {
  std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail("create %s: %s", path, ErrnoText(errno));

  // Keep the bits of the file being replaced (a plain file only; a link's target is not ours).
  mode_t mode = static_cast<mode_t>(options.mode);
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

  bool written =
      ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && (!options.flush || ::fsync(fd) == 0);
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(temp.c_str());
    return Fail("write %s: %s", path, ErrnoText(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(temp.c_str());
    return Fail("rename %s: %s", path, ErrnoText(error));
  }
  if (options.flush) SyncFolder(folder);
  return {};
}

}  // namespace zandrel::platform
