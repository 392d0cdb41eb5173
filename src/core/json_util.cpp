#include "core/json_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/escape.h"
#include "platform/text.h"

namespace zandrel::json_util {

const Json* Find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (platform::EqualIgnoringCase(it.key(), key)) return &*it;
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

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `text[i]`, or -1 when there is none.
int EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int digit = HexValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// `text` with escapes of unpaired surrogates inside strings written as "\uFFFD"; nullopt when
// there is none (the common case, without a copy).
std::optional<std::string> RepairSurrogateEscapes(std::string_view text) {
  // Text without any "\u" holds no such escape; a search for it is much quicker than the walk.
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::optional<std::string> out;
  size_t copied = 0;  // text before this index is in *out
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    int unit = EscapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // skips the escaped character, which may be a quote
      continue;
    }
    if (unit <= 0xDBFF) {
      int next = EscapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied)).append("\\uFFFD");
    copied = i + 6;
    i += 5;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// Builds the parsed value from the parser's events. Object members are gathered in a plain
// list per open object and moved into the object once it closes, so that no insertion searches
// the keys already there (which made parsing quadratic in the number of keys).
class Builder {
 public:
  // `each`, when given, takes each element of a top-level array once it is complete.
  Builder(Json& root, const std::function<void(Json&)>* each) : root_(root), each_(each) {}

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool value) { return Put(value) != nullptr; }
  bool number_integer(Json::number_integer_t value) { return Put(value) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t value) { return Put(value) != nullptr; }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return Put(value) != nullptr;
  }
  bool string(Json::string_t& value) { return Put(std::move(value)) != nullptr; }
  bool binary(Json::binary_t& value) { return Put(Json::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) { return Open(Json::value_t::object); }
  bool start_array(std::size_t) { return Open(Json::value_t::array); }

  bool key(Json::string_t& key) {
    Level& level = open_.back();
    auto& members = level.members;
    // Few keys: a look at each is cheapest. Many: an index, built once.
    constexpr size_t kIndexFrom = 16;
    if (members.size() < kIndexFrom) {
      for (auto& member : members) {
        if (member.first == key) {
          slot_ = &member.second;
          return true;
        }
      }
    } else {
      if (level.index.empty()) {
        for (size_t i = 0; i < members.size(); ++i) level.index.emplace(members[i].first, i);
      }
      auto [it, added] = level.index.emplace(key, members.size());
      if (!added) {
        slot_ = &members[it->second].second;
        return true;
      }
    }
    members.emplace_back(std::move(key), nullptr);
    slot_ = &members.back().second;
    return true;
  }

  bool end_object() {
    Level& level = open_.back();
    auto& object = level.value->get_ref<Json::object_t&>();
    object.reserve(level.members.size());
    for (auto& [key, value] : level.members) object.emplace_back(std::move(key), std::move(value));
    // The list keeps its room for the next object: a long list of records opens thousands.
    level.members.clear();
    spare_.push_back(std::move(level.members));
    open_.pop_back();
    HandOver();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    HandOver();
    return true;
  }

  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Level {
    Json* value;
    std::vector<std::pair<std::string, Json>> members;  // objects only
    std::unordered_map<std::string, size_t> index;      // member by key, for large objects
  };

  // Whether the value now open or placed is an element of a top-level array for `each`.
  bool ForEach() const {
    return each_ != nullptr && open_.size() == 1 && open_.front().value->is_array();
  }

  // Gives a just completed element of a top-level array to `each` and lets it go.
  void HandOver() {
    if (!ForEach()) return;
    auto& array = open_.front().value->get_ref<Json::array_t&>();
    (*each_)(array.back());
    array.pop_back();
  }

  // Places a value where the text puts it; the address of the placed value.
  Json* Put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      // An element that is an object or an array is handed over when it closes.
      if (!value.is_structured() && ForEach()) {
        handed_ = std::move(value);
        (*each_)(handed_);
        handed_ = nullptr;
        return &handed_;
      }
      auto& array = parent.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool Open(Json::value_t type) {
    if (open_.size() >= kMaxDepth) {
      error_ = fmt::format("JSON nested deeper than {} levels", kMaxDepth);
      return false;
    }
    Json* value = Put(Json(type));
    Level& level = open_.emplace_back(Level{value, {}, {}});
    if (type == Json::value_t::object && !spare_.empty()) {
      level.members = std::move(spare_.back());
      spare_.pop_back();
    }
    return true;
  }

  Json& root_;
  const std::function<void(Json&)>* each_;
  Json handed_;  // a plain element on its way to `each_`
  std::vector<Level> open_;
  std::vector<std::vector<std::pair<std::string, Json>>> spare_;  // emptied member lists
  Json* slot_ = nullptr;  // the value of the object member whose key came last
  std::string error_;
};

// A quick reader for the common case, well-formed text: it drives a Builder with the events
// nlohmann's parser would send for the same text, several times faster. Valid() checks the
// whole text first without building anything; text it does not take (any error, a byte order
// mark, a number a double cannot hold) goes to nlohmann's parser, so every error keeps its
// message. The text is well-formed UTF-8 (ParseWith repairs it first).
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : text_(text) {}

  bool Valid() {
    pos_ = 0;
    quote_ = 0;
    if (text_.starts_with("\xEF\xBB\xBF")) return false;
    SkipSpace();
    if (!CheckValue(0)) return false;
    SkipSpace();
    return pos_ == text_.size();
  }

  // Sends the events of text that Valid() took; false when the builder stops.
  bool Parse(Builder& builder) {
    pos_ = 0;
    quote_ = 0;
    SkipSpace();
    return ParseValue(builder);
  }

 private:
  bool At(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool AtDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  void SkipDigits() {
    while (AtDigit()) ++pos_;
  }
  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool CheckValue(size_t depth) {
    if (pos_ >= text_.size()) return false;
    const char open = text_[pos_];
    if (open == '{' || open == '[') {
      if (depth >= kMaxDepth) return false;
      const char close = open == '{' ? '}' : ']';
      ++pos_;
      SkipSpace();
      if (At(close)) {
        ++pos_;
        return true;
      }
      while (true) {
        if (open == '{') {
          if (!At('"') || !CheckString()) return false;
          SkipSpace();
          if (!At(':')) return false;
          ++pos_;
          SkipSpace();
        }
        if (!CheckValue(depth + 1)) return false;
        SkipSpace();
        if (At(close)) {
          ++pos_;
          return true;
        }
        if (!At(',')) return false;
        ++pos_;
        SkipSpace();
      }
    }
    if (open == '"') return CheckString();
    if (open == 't') return Literal("true");
    if (open == 'f') return Literal("false");
    if (open == 'n') return Literal("null");
    return CheckNumber();
  }

  // Where the plain run of a string from `from` ends: at its closing quote or first escape.
  // The next quote is remembered, so that a string of many escapes is not searched to its end
  // again for each of them.
  size_t PlainEnd(size_t from) {
    if (quote_ < from) quote_ = text_.find('"', from);
    if (quote_ == std::string_view::npos) return text_.size();
    size_t escape = text_.substr(from, quote_ - from).find('\\');
    return escape == std::string_view::npos ? quote_ : from + escape;
  }

  bool CheckString() {
    ++pos_;
    while (pos_ < text_.size()) {
      size_t stop = PlainEnd(pos_);
      for (size_t i = pos_; i < stop; ++i) {
        if (static_cast<unsigned char>(text_[i]) < 0x20) return false;
      }
      pos_ = stop;
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
      if (pos_ + 1 >= text_.size()) return false;
      char escaped = text_[pos_ + 1];
      if (escaped != 'u') {
        if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) return false;
        pos_ += 2;
        continue;
      }
      int unit = EscapedUnit(text_, pos_);
      if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
      pos_ += 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = EscapedUnit(text_, pos_);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        pos_ += 6;
      }
    }
    return false;
  }

  // The end of the number at pos_ and whether it is an integer; false when it is none.
  bool ScanNumber(size_t& end, bool& integer) {
    size_t start = pos_;
    if (At('-')) ++pos_;
    if (At('0')) {
      ++pos_;
    } else if (AtDigit()) {
      SkipDigits();
    } else {
      pos_ = start;
      return false;
    }
    integer = true;
    if (At('.')) {
      integer = false;
      ++pos_;
      if (!AtDigit()) return false;
      SkipDigits();
    }
    if (At('e') || At('E')) {
      integer = false;
      ++pos_;
      if (At('+') || At('-')) ++pos_;
      if (!AtDigit()) return false;
      SkipDigits();
    }
    end = pos_;
    pos_ = start;
    return true;
  }

  enum class Number { kInteger, kUnsigned, kFloat, kNone };
  // What nlohmann's lexer makes of the number text: an integer of its type when it fits, else
  // a double, which must be finite.
  static Number ReadNumber(std::string_view token, bool integer, int64_t& i, uint64_t& u,
                           double& d) {
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (integer) {
      if (token.front() == '-') {
        auto [end, error] = std::from_chars(first, last, i);
        if (error == std::errc() && end == last) return Number::kInteger;
      } else {
        auto [end, error] = std::from_chars(first, last, u);
        if (error == std::errc() && end == last) return Number::kUnsigned;
      }
    }
    auto [end, error] = std::from_chars(first, last, d);
    if (error != std::errc() || end != last || !std::isfinite(d)) return Number::kNone;
    return Number::kFloat;
  }

  bool CheckNumber() {
    size_t end = 0;
    bool integer = true;
    if (!ScanNumber(end, integer)) return false;
    std::string_view token = text_.substr(pos_, end - pos_);
    pos_ = end;
    // Short integers always fit; anything else is read as it will be.
    if (integer && token.size() < 19) return true;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    return ReadNumber(token, integer, i, u, d) != Number::kNone;
  }

  // The string at pos_ (its opening quote), with its escapes resolved.
  std::string ReadString() {
    std::string out;
    ++pos_;
    while (true) {
      size_t stop = PlainEnd(pos_);
      out.append(text_.substr(pos_, stop - pos_));
      pos_ = stop;
      if (text_[pos_] == '"') {
        ++pos_;
        return out;
      }
      char escaped = text_[pos_ + 1];
      if (escaped != 'u') {
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        out.push_back(kTo[kFrom.find(escaped)]);
        pos_ += 2;
        continue;
      }
      auto code = static_cast<uint32_t>(EscapedUnit(text_, pos_));
      pos_ += 6;
      if (code >= 0xD800 && code <= 0xDBFF) {
        auto low = static_cast<uint32_t>(EscapedUnit(text_, pos_));
        pos_ += 6;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      platform::AppendUtf8(static_cast<char32_t>(code), out);
    }
  }

  bool ParseValue(Builder& builder) {
    const char open = text_[pos_];
    if (open == '{' || open == '[') {
      const char close = open == '{' ? '}' : ']';
      ++pos_;
      if (!(open == '{' ? builder.start_object(static_cast<std::size_t>(-1))
                        : builder.start_array(static_cast<std::size_t>(-1)))) {
        return false;
      }
      SkipSpace();
      while (text_[pos_] != close) {
        if (open == '{') {
          std::string key = ReadString();
          if (!builder.key(key)) return false;
          SkipSpace();
          ++pos_;  // the colon
          SkipSpace();
        }
        if (!ParseValue(builder)) return false;
        SkipSpace();
        if (text_[pos_] == ',') {
          ++pos_;
          SkipSpace();
        }
      }
      ++pos_;
      return open == '{' ? builder.end_object() : builder.end_array();
    }
    if (open == '"') {
      std::string value = ReadString();
      return builder.string(value);
    }
    if (open == 't') {
      pos_ += 4;
      return builder.boolean(true);
    }
    if (open == 'f') {
      pos_ += 5;
      return builder.boolean(false);
    }
    if (open == 'n') {
      pos_ += 4;
      return builder.null();
    }
    size_t end = 0;
    bool integer = true;
    ScanNumber(end, integer);
    std::string_view token = text_.substr(pos_, end - pos_);
    pos_ = end;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    switch (ReadNumber(token, integer, i, u, d)) {
      case Number::kInteger:
        return builder.number_integer(i);
      case Number::kUnsigned:
        return builder.number_unsigned(u);
      default: {
        Json::string_t text(token);
        return builder.number_float(d, text);
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t quote_ = 0;  // the first quote at or after the last PlainEnd's start
};

}  // namespace

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are the common case.
    size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    out.append(text.substr(start, i - start));
    if (i == text.size()) break;
    size_t bad = 0;
    size_t length = core::Utf8SequenceLength(text.substr(i), &bad);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

namespace {

Expected<Json> ParseWith(std::string_view text, const std::function<void(Json&)>* each,
                         bool quick_reader = true) {
  try {
    std::string repaired;
    bool valid = true;
    for (size_t i = 0; i < text.size() && valid;) {
      // Runs of ASCII, nearly all of a service's answer, are stepped over eight bytes at a time.
      uint64_t word = 0;
      if (i + sizeof word <= text.size()) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080808080808080ull) == 0) {
          i += sizeof word;
          continue;
        }
      }
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      size_t bad = 0;
      size_t length = core::Utf8SequenceLength(text.substr(i), &bad);
      valid = length > 0;
      i += length;
    }
    if (!valid) {
      repaired = RepairUtf8(text);
      text = repaired;
    }
    if (auto fixed = RepairSurrogateEscapes(text)) {
      repaired = std::move(*fixed);
      text = repaired;
    }
    Json root;
    Builder builder(root, each);
    QuickReader quick(text);
    bool parsed = quick_reader && quick.Valid()
                      ? quick.Parse(builder)
                      : Json::sax_parse(text.begin(), text.end(), &builder);
    if (!parsed) {
      return Fail("%s", builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return root;
  } catch (const std::exception& e) {
    return Fail("%s", e.what());
  }
}

}  // namespace

Expected<Json> Parse(std::string_view text) { return ParseWith(text, nullptr); }

Expected<Json> ParseWithLibraryReader(std::string_view text) {
  return ParseWith(text, nullptr, false);
}

Expected<Json> ParseEach(std::string_view text, const std::function<void(Json&)>& each) {
  return ParseWith(text, &each);
}

std::string Dump(const Json& value, int indent, char indent_char) {
  return value.dump(indent, indent_char, /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace zandrel::json_util
