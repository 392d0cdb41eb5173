/*
 * Converts paths by swapping separators, leaving the file-call form and the UTF-8 conversion to
 * the win helpers.
 */
#include <algorithm>

#include "platform/paths.h"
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

std::string DisplayPath(std::string_view path) {
  // Swapped first, so that a prefix written as "//?/" matches below too.
  std::string shown = NativePath(path);
  constexpr std::string_view kLongUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kLong = "\\\\?\\";
  // The longer prefix is tested first because it also begins with the shorter: "\\?\UNC\srv\x"
  // becomes "\\srv\x", "\\?\C:\a" becomes "C:\a".
  if (shown.starts_with(kLongUnc)) return "\\\\" + shown.substr(kLongUnc.size());
  if (shown.starts_with(kLong)) return shown.substr(kLong.size());
  return shown;
}

}  // namespace zandrel::platform
