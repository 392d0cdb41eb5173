/*
 * Hands back each path's bytes unchanged, since the program's form and the native one are the same
 * here; nothing checks for valid UTF-8.
 */
#include "platform/paths.h"

namespace zandrel::platform {

std::string NativePath(std::string_view path) { return std::string(path); }

std::string GenericPath(std::string_view path) { return std::string(path); }

std::filesystem::path FsPath(std::string_view path) { return std::filesystem::path(path); }

std::string Utf8Path(const std::filesystem::path& path) { return path.string(); }

std::string DisplayPath(std::string_view path) { return std::string(path); }

}  // namespace zandrel::platform
