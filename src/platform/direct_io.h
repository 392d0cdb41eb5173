#pragma once
// Writes of a file that is written once from start to end in large pieces and flushed to the
// disk at its end (a download): where the system and the file system allow it, the pieces go
// from the program's memory straight to the disk, past the page cache. The page cache would
// take a fresh page of memory for every 4 KB, copy the bytes into it and write them out again
// at the flush; none of that is needed for bytes that the program never reads back.

#include <cstddef>
#include <cstdio>
#include <expected>

#include "platform/file_io.h"

namespace zandrel::platform {

// What the address, the length and the file position of a piece must be a multiple of for it
// to go past the page cache (the largest sector size of common disks).
inline constexpr size_t kDirectWriteAlignment = 4096;

// Asks that later WriteDirect calls on `file` go past the page cache; false where the system
// or the file system has no such writes (they then go through the page cache as usual).
bool StartDirectWrites(std::FILE* file);

// Writes all `size` bytes at the file's position, past its stdio buffer (which must be empty).
// A piece that does not meet kDirectWriteAlignment, or one the file system refuses to write
// past the page cache, turns `file` back to ordinary writes for good before it is written.
std::expected<void, OsError> WriteDirect(std::FILE* file, const void* data, size_t size);

}  // namespace zandrel::platform
