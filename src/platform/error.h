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

// The system's text for an errno value ("No such file or directory").
inline std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace zandrel
