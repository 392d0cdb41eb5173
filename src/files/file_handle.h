#pragma once

#include <cstdio>
#include <memory>

namespace zandrel::files {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A stdio file that is closed when it goes out of scope.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace zandrel::files
