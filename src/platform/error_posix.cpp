/*
 * Takes each text from the standard library's error categories, as errno is the system's own code
 * here.
 */
#include "platform/error.h"

namespace zandrel {

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string LastErrorText(int error) { return ErrnoText(error); }

std::string ErrorCodeText(const std::error_code& code) { return code.message(); }

}  // namespace zandrel
