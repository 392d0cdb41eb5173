/*
 * Builds the answer for a failed save and converts answers to and from JSON, where a missing or
 * null key keeps the field.
 */
#include "core/result.h"

#include "core/json_util.h"

namespace zandrel::generic {

Result NewErrorResult(std::string_view text, const Error& error) {
  return Result{false, std::string(text) + error.message};
}

void to_json(Json& j, const Result& r) {
  j = Json{{"success", r.Success}, {"message", r.Message}};
}

void from_json(const Json& j, Result& r) {
  json_util::Reader in(j);
  in.Read("success", r.Success);
  in.Read("message", r.Message);
}

}  // namespace zandrel::generic
