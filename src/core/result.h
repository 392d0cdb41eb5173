#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_util.h"

namespace zandrel::generic {

// The answer of a front-end call that saves something.
struct Result {
  bool Success = false;
  std::string Message;

  bool operator==(const Result&) const = default;
};

// Failure form: the text (ending in its own separator) followed directly by the error's text.
Result NewErrorResult(std::string_view text, const Error& error);

void to_json(Json& j, const Result& r);
void from_json(const Json& j, Result& r);

}  // namespace zandrel::generic
