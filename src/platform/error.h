#pragma once

#include <fmt/printf.h>

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace zandrel {

// A failure as a value: the text that callers log or show.
struct Error {
  std::string message;
};

template <typename T>
using Expected = std::expected<T, Error>;

// Builds an error from a printf-style format ("invalid status code %d").
template <typename... Args>
std::unexpected<Error> Fail(std::string_view format, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::unexpected(Error{std::string(format)});
  } else {
    return std::unexpected(Error{fmt::sprintf(format, std::forward<Args>(args)...)});
  }
}

// Texts of system errors in the system's own words. The C library and the standard library
// report failures as errno values on both systems; on Windows these stand for a Windows error
// code, whose message the user knows from Windows itself.

// The text for an errno value: the C library's on Linux ("No such file or directory"); on
// Windows the system's message of the Windows error code that means the same ("The system
// cannot find the file specified.").
std::string ErrnoText(int error);

// The text of the failure that the call just made left, errno `error` (a read or write of a C
// stream, OpenFile): on Windows the system's message of the call's own Windows error code
// (GetLastError) where it left one, else ErrnoText(error). Call it right after the failure.
std::string LastErrorText(int error);

// The text of an error code from the standard library (std::filesystem): ErrnoText of an
// errno value; the system's message of a system code.
std::string ErrorCodeText(const std::error_code& code);

}  // namespace zandrel
