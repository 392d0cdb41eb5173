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
  std::wstring wide = win::Widen(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return std::filesystem::path(std::move(wide));
}

std::string Utf8Path(const std::filesystem::path& path) { return win::Narrow(path.native()); }

}  // namespace zandrel::platform
