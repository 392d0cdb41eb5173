/*
 * Pins down how JSON text is read, repaired and written, mostly as tables of inputs with the
 * result or error each must give. Failures are expected back as error values, so the tests read a
 * message where nlohmann's own parser would throw. Three kinds of expectation are used: literals
 * written in the case, the answer nlohmann's parser gives for the same text, and, for the
 * streaming decode, the answer of the slower route through Parse and ReadValue. No state passes
 * between tests; they share only the replacement string and the two builders of deeply nested
 * text.
 */
#include "core/json_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zandrel::json_util {
namespace {

using ::testing::HasSubstr;

// U+FFFD in UTF-8. Cases append it once per expected replacement, so they check the number of
// replacements as well as their place.
const std::string kFffd = "\xEF\xBF\xBD";

// The innermost list is empty, so the depth is exactly the number of lists: 3 gives [[[]]].
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The 1 is needed because an object member must have a value: 2 gives {"a":{"a":1}}.
std::string DeepObject(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

// One replacement covers the longest run that could still begin a valid sequence. E2 82 is a good
// start cut short, so it gives one; 80 may not follow E0, so E0 80 AF gives three, one for each
// byte.
TEST(RepairUtf8Test, ReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The case with a NUL passes its length, since a string built from the literal alone would end
  // at the NUL.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"Caf\xC3\xA9 \xF0\x9F\x8F\x81", "Caf\xC3\xA9 \xF0\x9F\x8F\x81"},  // valid stays
      {"Caf\xE9 Season", "Caf" + kFffd + " Season"},                     // Latin-1
      {"\x80\xBF", kFffd + kFffd},                                       // lone continuations
      {"\xC0\xAF", kFffd + kFffd},                                       // overlong
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},                           // overlong, 3 bytes
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},                           // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},               // above U+10FFFF
      {"\xF5\xFF", kFffd + kFffd},
      {"\xE2\x82 x", kFffd + " x"},          // cut sequence: one replacement
      {"\xF0\x9F\x8F", kFffd},               // cut at the end
      {"a\xE2\x82\xACz", "a\xE2\x82\xACz"},  // euro sign
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(RepairUtf8(c.in), c.want) << c.in;
}

TEST(ParseTest, AcceptsOrdinaryJsonKeepingKeyOrder) {
  // Putting "b" before "a" would expose sorted keys, and 18446744073709551615, the largest
  // unsigned 64-bit integer, would lose digits if it were held as a double.
  auto parsed = Parse(R"({"b":1,"a":[true,null,"x",-2,3.5,18446744073709551615],"c":{}})");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(Dump(*parsed), R"({"b":1,"a":[true,null,"x",-2,3.5,18446744073709551615],"c":{}})");
  ASSERT_TRUE(Parse("  7 "));
  EXPECT_EQ(*Parse("  7 "), Json(7));
}

TEST(ParseTest, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // Both below and above the size where objects get an index.
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a trailing comma, so these members continue the same object. k3 must stay
  // fourth while its value turns from 3 to "last", and k39 must stay at the end while its number
  // becomes an object.
  many += R"("k3":"last","k39":{"x":1}})";
  for (const std::string& text : {std::string(R"({"a":1,"b":2,"a":{"deep":[1]}})"), many}) {
    auto parsed = Parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    Json expected = Json::parse(text);  // the library's own reading
    EXPECT_EQ(Dump(*parsed), Dump(expected));
  }
}

TEST(ParseTest, RefusesBadInputWithAnErrorValue) {
  struct Case {
    std::string text;
    std::string message;
  };
  // 513 is the first depth past the limit of 512, and the two texts 70'000 deep show that depth
  // far beyond it still ends in an error value.
  const Case cases[] = {
      {R"({"size":1e999})", "number overflow"},
      {R"([-1e400])", "number overflow"},
      {"1e999", "number overflow"},
      {"", "parse error"},
      {"{\"a\":", "parse error"},
      {"[1] x", "parse error"},
      {"nul", "parse error"},
      {"\"a\x01\"", "parse error"},
      {Nested(70'000), "nested deeper than 512"},
      {DeepObject(70'000), "nested deeper than 512"},
      {Nested(513), "nested deeper than 512"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.text);
    // Only the start is printed, because the nested lists alone run to 140'000 characters.
    ASSERT_FALSE(parsed) << c.text.substr(0, 40);
    EXPECT_THAT(parsed.error().message, HasSubstr(c.message)) << c.text.substr(0, 40);
  }
}

// Well-formed text gives exactly the values nlohmann's parser gives, numbers of the same type
// included; text that is not gives nlohmann's error, word for word.
TEST(ParseTest, ReadsAsNlohmannDoes) {
  // Several numbers sit on either side of a type's edge: 18446744073709551616 and
  // -9223372036854775809 no longer fit 64 bits and become doubles. 1e-400 underflows and is
  // accepted, unlike 1e309 among the invalid texts.
  const char* valid[] = {
      "0",
      "-0",
      "17",
      "-17",
      "1.0",
      "1e2",
      "1E-2",
      "-1.5e+3",
      "0.1",
      "-0.0",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "1e-400",
      "1.7976931348623157e308",
      "true",
      "false",
      "null",
      "\"\"",
      R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u0041\u00e9\u20ac\ud83d\ude00\u0000")",
      "\"caf\xC3\xA9 \x7f\"",
      " \t\r\n[ 1 , { \"x\" : \"y\" } ]\n ",
      "[]",
      "{}",
      "[[],{},[{}]]",
      R"({"a":[{"b":"c"},{"d":-12.5e-3}],"e":{"f":[true,false,null]}})",
      "\xEF\xBB\xBF[1]",
  };
  std::vector<std::string> texts(std::begin(valid), std::end(valid));
  // A long string of many escapes, escaped quotes among them.
  std::string escapes = "[\"";
  for (int i = 0; i < 1000; ++i) escapes += R"(x\"\n\u00e9)";
  // The second element proves that the long string ended at its real closing quote and not at one
  // of the 1000 escaped ones.
  texts.push_back(escapes + "\", \"after\"]");
  for (const auto& text : texts) {
    auto parsed = Parse(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message;
    // Dumps show the number type too: a double 1.0 is written "1.0", an integer 1 as "1".
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
  }
  const char* invalid[] = {
      "\"a\\n\x01\"", R"("a\")",    "",          " ",
      "01",           "-",          "1.",        ".5",
      "1e",           "+1",         "1e309",     "[-1e999]",
      "tru",          "nul",        "falsey",    "[1,]",
      "[,1]",         "{\"a\":1,}", "{\"a\" 1}", "{\"a\":1 \"b\":2}",
      "{1:2}",        "[1] x",      "[1]]",      "\"unterminated",
      "\"a\nb\"",     R"("\x")",    R"("\u12")", R"("\u12G4")",
      "[\"a\"",
  };
  for (const char* text : invalid) {
    std::string want;
    // The base exception type is caught because syntax errors and number overflow throw different
    // classes derived from it.
    try {
      (void)Json::parse(text);
    } catch (const Json::exception& e) {
      want = e.what();
    }
    // An empty message would mean that nlohmann accepted the text, leaving nothing to compare
    // with.
    ASSERT_FALSE(want.empty()) << text;
    auto parsed = Parse(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    // nlohmann's syntax errors name the line and column, so equal messages also mean equal
    // positions.
    EXPECT_EQ(parsed.error().message, want) << text;
  }
}

TEST(ParseTest, AcceptsNestingUpToTheLimit) {
  auto parsed = Parse(Nested(kMaxDepth));
  ASSERT_TRUE(parsed) << parsed.error().message;
  // Copying and dumping go through every level as well, so a document at the limit must be usable
  // after parsing, not just accepted.
  Json copy = *parsed;
  EXPECT_EQ(Dump(copy), Nested(kMaxDepth));
}

TEST(ParseTest, ReplacesBadBytesAndLoneSurrogatesInStrings) {
  struct Case {
    std::string text;
    std::string want;  // the one string of the parsed list
  };
  const Case cases[] = {
      {"[\"Caf\xE9 Season\"]", "Caf" + kFffd + " Season"},
      {"[\"\xFF\xFE\"]", kFffd + kFffd},
      {R"(["a\ud800b"])", "a" + kFffd + "b"},
      {R"(["\udc00"])", kFffd},
      {R"(["\ud800\u0041"])", kFffd + "A"},
      {R"(["\ud83c\udfc1"])", "\xF0\x9F\x8F\x81"},  // a pair stays
      {R"(["\\ud800"])", "\\ud800"},                // an escaped backslash, not an escape
      {R"(["\"\ud800"])", "\"" + kFffd},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->at(0).get<std::string>(), c.want) << c.text;
  }
}

// With this many keys, looking for duplicates by scanning the earlier ones would take about five
// billion comparisons.
TEST(ParseTest, ReadsObjectsWithManyKeys) {
  std::string text = "{";
  for (int i = 0; i < 100'000; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  // The repeat must overwrite key5 where it stands, so the size stays 100'000 and key99999 stays
  // last.
  text += ",\"key5\":\"again\"}";
  auto parsed = Parse(text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 100'000u);
  EXPECT_EQ(parsed->begin().key(), "key0");
  EXPECT_EQ(parsed->get_ref<const Json::object_t&>().back().first, "key99999");
  EXPECT_EQ(parsed->at("key5"), "again");
  EXPECT_EQ(parsed->at("key77777"), 77777);
}

TEST(DumpTest, WritesBadBytesAsReplacementCharacters) {
  // Built in code, the value never went through the repair done in parsing, and nlohmann's dump
  // throws on such a byte by default.
  Json value = {{"title", "Caf\xE9 Season"}, {"ok", "Caf\xC3\xA9"}};
  EXPECT_EQ(Dump(value), "{\"title\":\"Caf" + kFffd + " Season\",\"ok\":\"Caf\xC3\xA9\"}");
  EXPECT_EQ(Dump(Json::array({1}), 1, '\t'), "[\n\t1\n]");
}

TEST(DecodeTextTest, NumberOutOfRangeIsAnError) {
  auto decoded = DecodeText<std::vector<int>>("[1e999]");
  ASSERT_FALSE(decoded);
  EXPECT_THAT(decoded.error().message, HasSubstr("number overflow"));
}

// A list decoded while its text is read gives what parsing and then reading gives, for every
// shape, and leaves the list as it was when the text is refused.
TEST(DecodeTextIntoTest, ReadsAsParseAndReadValueDo) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::vector<int>>> want;  // none: refused
  };
  const Case cases[] = {
      {R"([[1, 2], [3], []])", std::vector<std::vector<int>>{{1, 2}, {3}, {}}},
      {R"([])", std::vector<std::vector<int>>{}},
      {R"([[1], null, [2]])", std::vector<std::vector<int>>{{1}, {}, {2}}},
      {R"(null)", std::vector<std::vector<int>>{{9}}},  // a null document keeps the list
      {R"([[1], "x"])", std::nullopt},
      {R"([[1], 2])", std::nullopt},
      {R"({"a": [1]})", std::nullopt},
      {R"([[1], [2)", std::nullopt},
      {R"([[1]] [2])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from {9} tells a list that was left alone from one that was emptied: "[]" must
    // clear it, while "null" must not.
    std::vector<std::vector<int>> by_read{{9}}, by_stream{{9}};
    std::string read_error;
    // Parse returns its error and ReadValue throws, so both are brought into one string to compare
    // with the streaming decode.
    if (auto parsed = Parse(c.text); !parsed) {
      read_error = parsed.error().message;
    } else {
      try {
        ReadValue(*parsed, by_read, "");
      } catch (const std::exception& e) {
        read_error = e.what();
      }
    }
    auto streamed = DecodeTextInto(c.text, by_stream);
    EXPECT_EQ(streamed ? "" : streamed.error().message, read_error);
    if (!c.want) {
      EXPECT_FALSE(read_error.empty());
      // In "[[1], 2]" the first element is already complete when the 2 is refused, yet {1} must
      // not show in the list.
      EXPECT_EQ(by_stream, (std::vector<std::vector<int>>{{9}}));
      continue;
    }
    EXPECT_EQ(by_read, *c.want);
    EXPECT_EQ(by_stream, *c.want);
  }
}

// Each element of a top-level list reaches the caller once complete and is not kept; anything
// else comes back whole.
TEST(ParseEachTest, HandsOverTopLevelElementsOnly) {
  std::vector<std::string> seen;
  // The inner list and the object within it arrive only as part of their element, so five calls
  // are expected, in text order, and an empty list remains.
  auto rest = ParseEach(R"([{"a": [1, {"b": 2}]}, 3, "x", [4], null])",
                        [&seen](Json& element) { seen.push_back(element.dump()); });
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, Json::array());
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":[1,{"b":2}]})", "3", R"("x")", "[4]", "null"}));

  seen.clear();
  // A list inside an object is not top-level, so the callback must not run.
  rest =
      ParseEach(R"({"list": [1, 2]})", [&seen](Json& element) { seen.push_back(element.dump()); });
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, Json({{"list", {1, 2}}}));
  EXPECT_TRUE(seen.empty());

  // An exception from the callback comes back as the error value, with its text as the message.
  rest = ParseEach("[1, 2, 3]", [](Json& element) {
    if (element == 2) throw std::runtime_error("no twos");
  });
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message, "no twos");
}

}  // namespace
}  // namespace zandrel::json_util
