#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "core/error.h"

namespace zandrel::files {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A stdio file that is closed when it goes out of scope.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file beside `destination` ("<name>.<8 hex>.zandrel-download", with <name> cut
// short when the whole would be longer than a file system takes) that no other file has,
// created and opened exclusively for writing, with its path.
Expected<std::pair<std::string, FilePtr>> CreateTempBeside(const std::string& destination);

}  // namespace zandrel::files
