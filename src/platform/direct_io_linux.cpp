#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/direct_io.h"

namespace zandrel::platform {

namespace {

bool SetDirect(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int wanted = on ? flags | O_DIRECT : flags & ~O_DIRECT;
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool IsDirect(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_DIRECT) != 0;
}

bool Aligned(const void* data, size_t size) {
  return reinterpret_cast<uintptr_t>(data) % kDirectWriteAlignment == 0 &&
         size % kDirectWriteAlignment == 0;
}

}  // namespace

bool StartDirectWrites(std::FILE* file) { return SetDirect(::fileno(file), true); }

std::expected<void, OsError> WriteDirect(std::FILE* file, const void* data, size_t size) {
  int fd = ::fileno(file);
  const char* bytes = static_cast<const char*>(data);
  bool direct = IsDirect(fd);
  if (direct && !Aligned(bytes, size)) direct = !SetDirect(fd, false);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The file system takes no direct write here (or not at this position): the page cache
      // takes this one and the rest.
      if (errno == EINVAL && direct && SetDirect(fd, false)) {
        direct = false;
        continue;
      }
      return std::unexpected(OsError{ErrnoText(errno)});
    }
    bytes += n;
    size -= static_cast<size_t>(n);
    // A short write leaves the position off the alignment: the rest goes through the cache.
    if (size > 0 && direct && !Aligned(bytes, size) && SetDirect(fd, false)) direct = false;
  }
  return {};
}

}  // namespace zandrel::platform
