#pragma once

#include <string>
#include <string_view>

namespace zandrel::platform {

// Paths inside the program use "/" as separator. These convert at the border to the file
// system and from what the user or the operating system wrote. On Linux both are the identity:
// a backslash there is an ordinary character of a file name.
std::string NativePath(std::string_view path);
std::string GenericPath(std::string_view path);

}  // namespace zandrel::platform
