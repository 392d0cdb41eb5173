#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zandrel::platform {

// Paths inside the program use "/" as separator. These convert at the border to the file
// system and from what the user or the operating system wrote. On Linux both are the identity:
// a backslash there is an ordinary character of a file name.
std::string NativePath(std::string_view path);
std::string GenericPath(std::string_view path);

// A path for the standard library's file functions from a UTF-8 path, in native form. (On
// Windows the library reads a narrow string in the ANSI code page, so names outside ASCII
// would come out wrong; and paths longer than 260 characters take the "\\?\" form there.)
std::filesystem::path FsPath(std::string_view path);
// The UTF-8 form of a path the standard library gave.
std::string Utf8Path(const std::filesystem::path& path);

// A path (UTF-8, either form) as a user reads it in the terminal, the log and --json: on
// Windows with "\" between its parts and without the "\\?\" prefix of a long path
// ("C:\Users\Ann\Documents"); on Linux as it is. Only for showing: paths are stored and
// compared in their own form.
std::string DisplayPath(std::string_view path);

}  // namespace zandrel::platform
