#include "platform/paths.h"

namespace zandrel::platform {

std::string NativePath(std::string_view path) { return std::string(path); }

std::string GenericPath(std::string_view path) { return std::string(path); }

}  // namespace zandrel::platform
