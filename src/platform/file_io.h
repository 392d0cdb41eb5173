#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace zandrel::platform {

struct AtomicWriteOptions {
  // Permission bits of a newly made file (POSIX); an existing file's bits are kept.
  unsigned mode = 0644;
  // Whether the new bytes and the rename are flushed to the disk before the call returns. Off
  // only for files that are cheap to lose (a cache): the replacement stays atomic either way.
  bool flush = true;
};

// Replaces `path` with `content` so that a reader sees either the old file whole or the new
// one whole, also after a full disk, a crash or a kill: the bytes go to a temporary file beside
// the target, are flushed to the disk, and the temporary file is renamed over the target. A
// symbolic link at `path` is replaced by a plain file, never written through. On failure the
// old file is untouched and no temporary file is left.
// Writes all of `content` to the open descriptor, going on after interruptions and short
// writes; false (errno set) when the system refuses.
bool WriteAll(int fd, std::string_view content);

Expected<void> WriteFileAtomic(const std::string& path, std::string_view content,
                               const AtomicWriteOptions& options = {});

}  // namespace zandrel::platform
