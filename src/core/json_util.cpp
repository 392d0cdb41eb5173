#include "core/json_util.h"

#include <algorithm>
#include <cctype>

namespace zandrel::json_util {

namespace {
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

const Json* Find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualIgnoringCase(it.key(), key)) return &*it;
  }
  return nullptr;
}

const char* TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

std::string DescribeParseError(std::string_view text) {
  try {
    Json ignored = Json::parse(text);
    (void)ignored;
  } catch (const Json::parse_error& e) {
    return e.what();
  }
  return "invalid JSON";
}

}  // namespace zandrel::json_util
