#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace zandrel {

// The one JSON type of the program: keys keep the order in which records write them.
using Json = nlohmann::ordered_json;

namespace json_util {

// Thrown inside decoding only; Decode() turns it into an Error value.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value under `key`: an exact match first, else the first key equal to it ignoring
// letter case. nullptr when neither exists.
const Json* Find(const Json& object, std::string_view key);

const char* TypeName(const Json& value);

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// Decodes `value` into `out` with the strict rules of the service's and the page's records:
// null keeps `out`, texts only from strings, integers only from JSON integers, booleans only
// from booleans; any other mismatch throws DecodeError.
template <typename T>
void ReadValue(const Json& value, T& out, std::string_view key) {
  if (value.is_null()) return;
  auto mismatch = [&](const char* want) {
    throw DecodeError("json: cannot unmarshal " + std::string(TypeName(value)) + " into field \"" +
                      std::string(key) + "\" of type " + want);
  };
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) mismatch("string");
    out = value.template get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) mismatch("bool");
    out = value.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!value.is_number_integer()) mismatch("int");
    if (value.is_number_unsigned()) {
      auto u = value.template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) mismatch("int");
      out = static_cast<T>(u);
    } else {
      auto s = value.template get<std::int64_t>();
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        mismatch("int");
      }
      out = static_cast<T>(s);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) mismatch("number");
    out = value.template get<T>();
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) mismatch("array");
    T list;
    list.reserve(value.size());
    for (const auto& element : value) {
      typename T::value_type item{};
      ReadValue(element, item, key);
      list.push_back(std::move(item));
    }
    out = std::move(list);
  } else if constexpr (IsStringMap<T>::value) {
    if (!value.is_object()) mismatch("object");
    T map;
    for (const auto& [k, element] : value.items()) {
      typename T::mapped_type item{};
      ReadValue(element, item, k);
      map[k] = std::move(item);
    }
    out = std::move(map);
  } else {
    if (!value.is_object()) mismatch("object");
    from_json(value, out);
  }
}

// Reads a record's fields by key (see Find and ReadValue); missing keys keep the field.
class Reader {
 public:
  explicit Reader(const Json& object) : object_(object) {
    if (!object_.is_object() && !object_.is_null()) {
      throw DecodeError("json: cannot unmarshal " + std::string(TypeName(object_)) +
                        " into an object");
    }
  }

  template <typename T>
  void Read(std::string_view key, T& field) const {
    if (!object_.is_object()) return;
    if (const Json* value = Find(object_, key)) ReadValue(*value, field, key);
  }

 private:
  const Json& object_;
};

// The deepest nesting of arrays and objects that Parse accepts. Deeper text is refused before
// anything is built, so copying, writing or freeing a parsed value never recurses further.
inline constexpr std::size_t kMaxDepth = 512;

// `text` with each byte sequence that is not well-formed UTF-8 replaced by U+FFFD (one per
// maximal ill-formed subpart, as Unicode recommends). Overlong forms, surrogates and code
// points above U+10FFFF count as ill-formed.
std::string RepairUtf8(std::string_view text);

// Parses JSON text that comes from outside (the service, the page, the game's files). Never
// throws: bytes that are not UTF-8 and lone surrogate escapes become U+FFFD; text that is not
// JSON, numbers out of range and nesting deeper than kMaxDepth give an Error. Linear in the
// size of the text; objects keep their keys in the order of the text, a repeated key keeps its
// first place and its last value.
Expected<Json> Parse(std::string_view text);

// Parse with nlohmann's own reader alone, without the quick reader Parse takes for well-formed
// text: the reference the quick reader is held to in the tests and the fuzzer.
Expected<Json> ParseWithLibraryReader(std::string_view text);

// Parse for a document that is mostly one long list: each element of a top-level array is
// handed to `each` as soon as it is complete and let go, so that a list of thousands of records
// is never held whole as a parsed value beside the records made of it. The returned value is
// the document without those elements (an empty array, or any other document whole). An
// exception thrown by `each` ends the parse; its text is the error.
Expected<Json> ParseEach(std::string_view text, const std::function<void(Json&)>& each);

// The JSON text of `value` for any output (terminal, page, events, logs, files): strings that
// are not valid UTF-8 are written with U+FFFD in place of the bad bytes. A negative indent
// writes one line.
std::string Dump(const Json& value, int indent = -1, char indent_char = ' ');

// Decodes a whole value; any mismatch becomes an Error with the decoder's text.
template <typename T>
Expected<T> Decode(const Json& value, T initial = T{}) {
  try {
    ReadValue(value, initial, "");
    return initial;
  } catch (const std::exception& e) {
    return Fail("%s", e.what());
  }
}

// Parses JSON text and decodes it into `out`, as Parse and ReadValue would. The elements of a
// top-level list are decoded while the text is read and let go, so that a long list (a
// collection of thousands of liveries) is never held twice over, as parsed value and as
// records. A list is left as it was on an error.
template <typename T>
Expected<void> DecodeTextInto(std::string_view text, T& out) {
  try {
    if constexpr (IsVector<T>::value) {
      T list;
      auto rest = ParseEach(text, [&list](Json& element) {
        typename T::value_type item{};
        ReadValue(element, item, "");
        list.push_back(std::move(item));
      });
      if (!rest) return std::unexpected(rest.error());
      if (rest->is_array()) {
        out = std::move(list);
        return {};
      }
      ReadValue(*rest, out, "");  // null keeps the list; anything else is refused
    } else {
      auto parsed = Parse(text);
      if (!parsed) return std::unexpected(parsed.error());
      ReadValue(*parsed, out, "");
    }
    return {};
  } catch (const std::exception& e) {
    return Fail("%s", e.what());
  }
}

// Parses and decodes JSON text.
template <typename T>
Expected<T> DecodeText(std::string_view text, T initial = T{}) {
  if (auto decoded = DecodeTextInto(text, initial); !decoded) {
    return std::unexpected(decoded.error());
  }
  return initial;
}

// Writers for keys that are left out when empty.
inline void PutOmitEmpty(Json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}
template <typename T>
void PutOmitEmpty(Json& j, const char* key, const std::vector<T>& value) {
  if (!value.empty()) j[key] = value;
}

// A list that may be absent: written as null when absent.
template <typename T>
Json ListOrNull(const std::vector<T>& value, bool present) {
  if (!present) return nullptr;
  return Json(value);
}

}  // namespace json_util
}  // namespace zandrel
