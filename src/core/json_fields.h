#pragma once

#include <tuple>

#include "core/json_util.h"

// A record's JSON form written once, as a table of its fields, from which both its writer and
// its reader are made:
//
//   constexpr auto kAuthorFields = std::make_tuple(
//       json_util::Field{"name", &Author::Name}, json_util::Field{"url", &Author::Url},
//       json_util::Field{"avatar", &Author::Avatar, json_util::kOmitEmpty});
//   ZANDREL_JSON_FIELDS(Author, kAuthorFields)
//
// The writer puts the keys in table order; the reader follows json_util::Reader (keys matched
// exactly, else ignoring letter case; missing and null keys keep the field; strict types).

namespace zandrel::json_util {

enum class FieldWrite {
  kAlways,
  kOmitEmpty,  // left out when "", an empty list, false or 0
};
inline constexpr FieldWrite kOmitEmpty = FieldWrite::kOmitEmpty;

enum class FieldRead {
  kRead,
  kWriteOnly,  // the program's own, shown to the page, never taken from what it reads
};
inline constexpr FieldRead kWriteOnly = FieldRead::kWriteOnly;

template <typename Record, typename T>
struct Field {
  const char* key;
  T Record::*member;
  FieldWrite write = FieldWrite::kAlways;
  FieldRead read = FieldRead::kRead;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, the fuzz build).
template <typename Record, typename T>
Field(const char*, T Record::*) -> Field<Record, T>;
template <typename Record, typename T>
Field(const char*, T Record::*, FieldWrite) -> Field<Record, T>;
template <typename Record, typename T>
Field(const char*, T Record::*, FieldWrite, FieldRead) -> Field<Record, T>;

template <typename T>
bool IsEmptyValue(const T& value) {
  if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return value == T{};
  }
}

// Writes `record` as a JSON object with the fields of `fields` in their order.
template <typename Record, typename... Fields>
void WriteFields(Json& j, const Record& record, const std::tuple<Fields...>& fields) {
  j = Json::object();
  std::apply(
      [&](const auto&... field) {
        auto put = [&](const auto& f) {
          const auto& value = record.*(f.member);
          if (f.write == FieldWrite::kOmitEmpty && IsEmptyValue(value)) return;
          j[f.key] = value;
        };
        (put(field), ...);
      },
      fields);
}

// Reads the fields of `fields` from the JSON object `j` into `record`.
template <typename Record, typename... Fields>
void ReadFields(const Json& j, Record& record, const std::tuple<Fields...>& fields) {
  Reader reader(j);
  std::apply(
      [&](const auto&... field) {
        auto take = [&](const auto& f) {
          if (f.read == FieldRead::kRead) reader.Read(f.key, record.*(f.member));
        };
        (take(field), ...);
      },
      fields);
}

}  // namespace zandrel::json_util

// Defines to_json and from_json of `Record` from its field table (in the record's namespace).
#define ZANDREL_JSON_FIELDS(Record, fields)             \
  void to_json(::zandrel::Json& j, const Record& v) {   \
    ::zandrel::json_util::WriteFields(j, v, fields);    \
  }                                                     \
  void from_json(const ::zandrel::Json& j, Record& v) { \
    ::zandrel::json_util::ReadFields(j, v, fields);     \
  }
