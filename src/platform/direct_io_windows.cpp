#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/direct_io.h"

namespace zandrel::platform {

// Windows writes past its cache only to a handle opened so (FILE_FLAG_NO_BUFFERING) and the
// temporary file is an ordinary one: the writes go through the cache.
bool StartDirectWrites(std::FILE*) { return false; }

std::expected<void, OsError> WriteDirect(std::FILE* file, const void* data, size_t size) {
  int fd = ::_fileno(file);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
    errno = 0;
    int n = ::_write(fd, bytes, chunk);
    if (n < 0) return std::unexpected(OsError{LastErrorText(errno != 0 ? errno : EIO)});
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace zandrel::platform
