/*
 * Checks the trimming and ASCII case functions on literal byte strings. The trimming tests walk
 * tables that hold each input beside its expected result, so a new case is a new row. The case
 * test compares single calls, with bytes outside ASCII among the input to show that they pass
 * through unchanged.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zandrel::platform {
namespace {

TEST(TextTest, TrimTakesTheGivenBlanksFromEitherEnd) {
  struct Case {
    std::string_view text;
    std::string_view blanks;
    std::string_view left, right, both;
  };
  // A trim stops at the first byte outside the set. In the HTTP row the last byte is a line feed,
  // which is not in that set, so the right trim takes nothing and even the space before the
  // carriage return stays.
  const Case cases[] = {
      {"", kAsciiSpace, "", "", ""},
      {" \t\n\v\f\r", kAsciiSpace, "", "", ""},
      {" \t a b \r\n", kAsciiSpace, "a b \r\n", " \t a b", "a b"},
      {"\vkey\f", kAsciiSpace, "key\f", "\vkey", "key"},
      // HTTP's white space is space and tab only.
      {"\t token \r\n", kHttpSpace, "token \r\n", "\t token \r\n", "token \r\n"},
      {"//a/b//", "/", "a/b//", "//a/b", "a/b"},
      // Bytes beyond ASCII are never blanks, not even a no-break space.
      {"\xC2\xA0x\xC2\xA0", kAsciiSpace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0",
       "\xC2\xA0x\xC2\xA0"},
  };
  for (const Case& c : cases) {
    // The string is printed quoted and escaped, so a failing row of control characters can still
    // be told apart.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(TrimLeft(c.text, c.blanks), c.left);
    EXPECT_EQ(TrimRight(c.text, c.blanks), c.right);
    EXPECT_EQ(Trim(c.text, c.blanks), c.both);
  }
  EXPECT_EQ(Trim(" \n x \f"), "x") << "ASCII white space by default";
}

TEST(TextTest, TrimUnicodeSpaceTakesPastedSpaceOfAnyKind) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n key \v\f", "key"},
      // No-break space, next line, ideographic space, line separator, narrow no-break space.
      {"\xC2\xA0\xC2\x85key\xE3\x80\x80\xE2\x80\xA8\xE2\x80\xAF", "key"},
      {"\xE2\x80\x8A"
       "a \xE2\x80\x83 b"
       "\xE1\x9A\x80",
       "a \xE2\x80\x83 b"},
      // Zero-width space (U+200B) is not white space; a lone lead byte is not a space.
      {"\xE2\x80\x8Bkey\xC2", "\xE2\x80\x8Bkey\xC2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimUnicodeSpace(c.text), c.trimmed) << ::testing::PrintToString(std::string(c.text));
  }
}

TEST(TextTest, AsciiLowerChangesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("HTTPS://Example.COM/Path-ÄÖ_09@[]"), "https://example.com/path-ÄÖ_09@[]");
  // The literals are split because a hex escape takes every hex digit that follows: \xFF directly
  // before AZ would swallow the A. The length is given because a view made from the bare literal
  // would end before the zero byte.
  EXPECT_EQ(AsciiLower(std::string_view("\xC3\x80\xFF"
                                        "AZ"
                                        "\x00"
                                        "z",
                                        6)),
            std::string_view("\xC3\x80\xFF"
                             "az"
                             "\x00"
                             "z",
                             6));
  EXPECT_TRUE(EqualIgnoringCase("Content-Type", "content-TYPE"));
  // The second bytes, 0x84 and 0xA4, differ by 0x20, just as an ASCII capital differs from its
  // small letter. A fold applied to every byte would call them equal.
  EXPECT_FALSE(EqualIgnoringCase("\xC3\x84", "\xC3\xA4")) << "only ASCII letters fold";
  EXPECT_FALSE(EqualIgnoringCase("ab", "abc"));
}

}  // namespace
}  // namespace zandrel::platform
