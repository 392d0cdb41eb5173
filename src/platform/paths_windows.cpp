#include "platform/paths.h"

#include <algorithm>

#include "platform/windows_util.h"

namespace zandrel::platform {

std::string NativePath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string GenericPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::filesystem::path FsPath(std::string_view path) {
  // Long absolute paths in their "\\?\" form, so that deep livery folders work.
  return std::filesystem::path(win::FileApiPath(path));
}

std::string Utf8Path(const std::filesystem::path& path) { return win::Narrow(path.native()); }

}  // namespace zandrel::platform
