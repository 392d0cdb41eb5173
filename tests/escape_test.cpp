#include "core/escape.h"

#include <gtest/gtest.h>

#include <utility>

namespace zandrel::core {
namespace {

TEST(EscapeControlCharactersTest, ShowsControlsAndBrokenBytesAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"tab\tstays", "tab\tstays"},
      {"C:\\Users\\me \\x1b", "C:\\Users\\me \\x1b"},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred\x1b]0;title\a", "\\x1b[31mred\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f"},
      // The C1 range, as UTF-8.
      {"\xc2\x80 \xc2\x85 \xc2\x9b \xc2\x9f", "\\u0080 \\u0085 \\u009b \\u009f"},
      // Printable text beyond ASCII, two to four bytes.
      {"\xc2\xa0 Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8f\x81",
       "\xc2\xa0 Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8f\x81"},
      // Bytes that are not UTF-8: Latin-1, a lone lead, a cut sequence, overlong forms,
      // surrogates, beyond U+10FFFF, a lone 8-bit CSI.
      {"Caf\xe9 Season", "Caf\\xe9 Season"},
      {"end\xc3", "end\\xc3"},
      {"\xe2\x9c!", "\\xe2\\x9c!"},
      {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\x9b"
       "31m",
       "\\x9b"
       "31m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControlCharacters(c.text), c.shown) << ::testing::PrintToString(c.text);
  }
}

TEST(EscapeHtmlTest, MarkupCharactersBecomeReferences) {
  const std::pair<const char*, const char*> cases[] = {
      {"zandrel", "zandrel"},
      {"<script>a&b</script>", "&lt;script&gt;a&amp;b&lt;/script&gt;"},
      {R"(" onload='x')", "&quot; onload=&#39;x&#39;"},
      {"\xc3\xa9quipe &amp;", "\xc3\xa9quipe &amp;amp;"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(EscapeHtml(text), want) << text;
}

}  // namespace
}  // namespace zandrel::core
