/*
 * Checks the INI reader and writer against each other: ParseIni turns text into an IniDocument,
 * and Write turns that back into text or an error. Tables of fixed cases pin down which forms are
 * read, where comments and sections attach, and which quotes the writer picks. The round-trip
 * tests write a document, read it and compare, first with awkward values and then with seeded
 * random pieces. They rest on one rule: a value comes back unchanged or Write refuses it. The last
 * tests load files from a temporary folder, with and without loose mode.
 */
#include "core/ini.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "support/fixtures.h"

namespace zandrel::core {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The written text, or the error in its place.
std::string Written(const IniDocument& doc) {
  auto text = doc.Write();
  return text ? *text : "<error: " + text.error().message + ">";
}

// Looks only in the default section and folds three outcomes into one string, so that a table can
// compare them directly: the value, "<missing>" for an absent key, or the parse error in angle
// brackets.
std::string ValueOf(std::string_view text, std::string_view key) {
  auto doc = ParseIni(text);
  if (!doc) return "<error: " + doc.error().message + ">";
  const std::string* value = doc->Default().Get(key);
  return value ? *value : "<missing>";
}

TEST(IniReadTest, AcceptedForms) {
  struct Case {
    const char* text;
    const char* key;
    const char* want;
  };
  // Quotes count only when they enclose the whole value once a comment is gone. The value "x" ;
  // comment is cut at the semicolon and then unquoted to x. But "x;y" # cut does not end in a
  // quote, so it is cut at its first semicolon and leaves "x with its lone quote. Triple quotes
  // may span lines and turn CR LF into LF, and a trailing backslash joins the next line without
  // its leading blanks.
  const Case cases[] = {
      {"a = 1", "a", "1"},
      {"a=1", "a", "1"},
      {"a: 1", "a", "1"},
      {"a : b = c", "a", "b = c"},
      {"  a \t=   spaced value  \t", "a", "spaced value"},
      {"a =", "a", ""},
      {"a = ", "a", ""},
      {"a = value # comment", "a", "value"},
      {"a = value;comment", "a", "value"},
      {"a = \"quoted; not a comment\"", "a", "quoted; not a comment"},
      {"livery-folder = \"/games/a;b\"", "livery-folder", "/games/a;b"},
      {"a = '#1 car'", "a", "#1 car"},
      {"a = \"x\" ; comment", "a", "x"},
      {"a = \"x;y\" # cut", "a", "\"x"},
      {"a = \"  kept blanks  \"", "a", "  kept blanks  "},
      {"a = 'single'", "a", "single"},
      {"a = \"half", "a", "\"half"},
      {"a = `x;y#z \"q\"`", "a", "x;y#z \"q\""},
      {"a = `unclosed", "a", "`unclosed"},
      {"a = \"\"\"one line\"\"\"", "a", "one line"},
      {"a = \"\"\"has \"\"\" inside\"\"\"", "a", "has \"\"\" inside"},
      {"a = \"\"\"first\n  second \nthird\"\"\" ignored", "a", "first\n  second \nthird"},
      {"a = \"\"\"first\r\nsecond\"\"\"\r\n", "a", "first\nsecond"},
      {"a = con\\\n  tin\\\n  ued\nb = 2", "a", "continued"},
      {"\xEF\xBB\xBF"
       "a = bom",
       "a", "bom"},
      {"a = crlf\r\nb = 2\r\n", "a", "crlf"},
      {"`a=b:c` = quoted key", "a=b:c", "quoted key"},
      {"\"\"\"a`b\"\"\" = tripled key", "a`b", "tripled key"},
      {"\"dq key\" = 1", "dq key", "1"},
      {"a = first\na = second", "a", "second"},
      {"A = upper", "a", "<missing>"},
      {"[s]\na = in section", "a", "<missing>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValueOf(c.text, c.key), c.want) << c.text;
  }
}

TEST(IniReadTest, SectionsCommentsAndOrder) {
  auto doc = ParseIni(
      "; top\n"
      "b = 2\n"
      "\n"
      "# about a\n"
      "a = 1\n"
      "# before section\n"
      "[ one ]\n"
      "x = 1\n"
      "[two]\n"
      "[one]\n"
      "y = 2\n"
      "# trailing comment\n");
  ASSERT_TRUE(doc) << doc.error().message;
  const auto& sections = doc->sections();
  // The default section comes first although it has no header, so the three are the default one,
  // "one" and "two".
  ASSERT_EQ(sections.size(), 3u);
  ASSERT_EQ(sections[0].keys().size(), 2u);
  EXPECT_EQ(sections[0].keys()[0].name, "b");
  EXPECT_EQ(sections[0].keys()[0].comments, std::vector<std::string>{"; top"});
  // A comment waits for the next key or header and belongs to that, even when a blank line or
  // another key came before it.
  EXPECT_EQ(sections[0].keys()[1].comments, std::vector<std::string>{"# about a"});
  EXPECT_EQ(sections[1].name(), "one");
  EXPECT_EQ(sections[1].comments(), std::vector<std::string>{"# before section"});
  // A repeated header continues the first section of that name.
  ASSERT_EQ(sections[1].keys().size(), 2u);
  EXPECT_EQ(sections[1].keys()[1].name, "y");
  EXPECT_EQ(sections[2].name(), "two");
  EXPECT_TRUE(sections[2].keys().empty());
}

TEST(IniReadTest, MalformedLinesFailWithLineNumberButWithoutTheirText) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"a = 1\nsecret-looking-garbage\n", "line 2: neither a section header"},
      {"[unclosed\n", "line 1: section header without \"]\""},
      {"a = 1\n\n= value\n", "line 3: key without a name"},
      {"`open = 1\n", "line 1: key name without its closing quote"},
      {"`k` value\n", "line 1: key without \"=\" or \":\""},
      {"x = 1\na = \"\"\"never\nclosed\n", "line 2: value in triple quotes"},
  };
  for (const auto& c : cases) {
    auto doc = ParseIni(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_TRUE(doc.error().message.starts_with(c.want)) << doc.error().message;
    // A malformed line may hold a secret such as an API key, so the message gives its number and
    // the kind of error but not its text. The two words searched for come from the first and the
    // last input.
    EXPECT_EQ(doc.error().message.find("garbage"), std::string::npos);
    EXPECT_EQ(doc.error().message.find("never"), std::string::npos);
  }
}

TEST(IniWriteTest, ExactLayout) {
  // Names are padded to the longest in their section: a-much-longer-key has 17 characters, so
  // short gets 12 extra blanks before the usual one. In [extra] the quoted name takes 5
  // characters, so k is padded to 5. The output also drops the byte order mark, trims comments,
  // ends lines with CR LF and puts one blank line between sections.
  auto doc = ParseIni(
      "\xEF\xBB\xBF"
      "#   padded comment   \n"
      "short=1\n"
      "\n"
      ";x\n"
      "a-much-longer-key: two\n"
      "empty =\n"
      "; about the section\n"
      "[extra]\n"
      "k = v\n"
      "`q\"k` = 3\n"
      "[empty]\n"
      "# dropped: nothing follows\n");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(Written(*doc),
            "# padded comment\r\n"
            "short             = 1\r\n"
            "; x\r\n"
            "a-much-longer-key = two\r\n"
            "empty             = \r\n"
            "\r\n"
            "; about the section\r\n"
            "[extra]\r\n"
            "k     = v\r\n"
            "`q\"k` = 3\r\n"
            "\r\n"
            "[empty]\r\n");
}

TEST(IniWriteTest, EmptyDefaultSectionIsLeftOut) {
  IniDocument doc;
  EXPECT_EQ(Written(doc), "");
  // With no default keys the text starts at the header, without the blank line that otherwise
  // separates sections.
  doc.Section("only").Set("k", "v");
  EXPECT_EQ(Written(doc), "[only]\r\nk = v\r\n");
}

TEST(IniWriteTest, CommentsWithoutMarkerGetOne) {
  IniDocument doc;
  IniKey& key = doc.Default().Set("k", "v");
  // A comment that already starts with # or ; keeps that marker and has its text trimmed; a bare #
  // becomes the marker and one blank.
  key.comments = {"free text", "#", ";  spaced  "};
  EXPECT_EQ(Written(doc), "; free text\r\n# \r\n; spaced\r\nk = v\r\n");
}

TEST(IniWriteTest, ValuesAreQuotedOnlyWhereNeeded) {
  struct Case {
    const char* value;
    const char* written;
  };
  // A line feed or a backtick calls for triple quotes, a comment marker for backticks, and blanks
  // at an edge for double quotes. Backticks also guard text that would lose its own quotes or
  // whose last backslash would join the next line. The last case has a blank at its end but cannot
  // take double quotes: one more quote in front of its two would open a triple-quoted value.
  const Case cases[] = {
      {"plain value", "plain value"},
      {"", ""},
      {"C:\\Users\\me\\Liveries", "C:\\Users\\me\\Liveries"},
      {"two\nlines", "\"\"\"two\nlines\"\"\""},
      {"back`tick", "\"\"\"back`tick\"\"\""},
      {"semi;colon", "`semi;colon`"},
      {"hash#tag", "`hash#tag`"},
      {" leading", "\" leading\""},
      {"trailing\t", "\"trailing\t\""},
      {"say \"hi\" there", "say \"hi\" there"},
      // Forms the reader would otherwise change.
      {"\"quoted\"", "`\"quoted\"`"},
      {"'single'", "`'single'`"},
      {"\"\"\"triple", "`\"\"\"triple`"},
      {"ends in backslash\\", "`ends in backslash\\`"},
      {"\"\"two quotes then a blank ", "`\"\"two quotes then a blank `"},
  };
  for (const auto& c : cases) {
    IniDocument doc;
    doc.Default().Set("k", c.value);
    EXPECT_EQ(Written(doc), std::string("k = ") + c.written + "\r\n") << c.value;
  }
}

TEST(IniWriteTest, KeyNamesAreQuotedAndCountedForAlignment) {
  IniDocument doc;
  doc.Default().Set("a=b", "1");
  doc.Default().Set("c`d", "2");
  doc.Default().Set("plain", "3");
  doc.Default().Set("#hash", "4");
  // The padding counts a name as written. The tripled name takes 9 characters, so the backticked
  // a=b with 5 gets 4 extra blanks. The name #hash is quoted because a line starting with # would
  // be read as a comment.
  EXPECT_EQ(Written(doc),
            "`a=b`     = 1\r\n"
            "\"\"\"c`d\"\"\" = 2\r\n"
            "plain     = 3\r\n"
            "`#hash`   = 4\r\n");
}

TEST(IniRoundTripTest, AwkwardValuesAndNamesComeBackUnchanged) {
  const std::string values[] = {
      "C:\\Games\\ACC; my folder",
      "#1 livery",
      "with `backticks` inside",
      "double \"quotes\" inside",
      "\"wholly quoted\"",
      "'wholly single'",
      "  blanks around  ",
      " \"blank then quote\"",
      "line one\nline two\n",
      "\nstarts with a line feed",
      "mixed ;#`\"' all\nof them ",
      "tab\tinside",
      "trailing backslash\\",
      "ünïcödé ✓",
      "=:[]",
      "",
  };
  IniDocument doc;
  for (size_t i = 0; i < std::size(values); ++i) {
    doc.Default().Set("key" + std::to_string(i), values[i]);
    // No key name can hold a line feed.
    if (values[i].find('\n') == std::string::npos) {
      // The value doubles as the key name, which puts the same awkward characters through name
      // quoting. A key needs a name, so the empty value is stored under "empty".
      doc.Section("named").Set(values[i].empty() ? "empty" : values[i], values[i]);
    }
  }
  // A refusal would arrive here as Written's error text, and the lookups below would then miss
  // their keys.
  auto read = ParseIni(Written(doc));
  ASSERT_TRUE(read) << read.error().message;
  for (size_t i = 0; i < std::size(values); ++i) {
    const std::string* got = read->Default().Get("key" + std::to_string(i));
    ASSERT_NE(got, nullptr) << values[i];
    EXPECT_EQ(*got, values[i]);
  }
  // Key names survive too, apart from line feeds which no key name can hold.
  for (const std::string& v : values) {
    if (v.find('\n') != std::string::npos) continue;
    const std::string name = v.empty() ? "empty" : v;
    ASSERT_NE(read->Find("named"), nullptr);
    const std::string* got = read->Find("named")->Get(name);
    ASSERT_NE(got, nullptr) << "key name " << name;
    EXPECT_EQ(*got, v);
  }
  // Writing what was read gives the same bytes again.
  EXPECT_EQ(Written(*read), Written(doc));
}

TEST(IniRoundTripTest, FormsThatOnceBrokeTheFileReadBackOrAreRefused) {
  struct Case {
    std::string name;
    std::string value;
    bool refused;
  };
  // A value with a line feed needs triple quotes, inside which CR LF is read as LF, so a CR LF
  // would come back changed and is refused. Triple quotes on a line before the last are refused
  // too, while on the last line they are accepted. A line feed in a name would split the key over
  // two lines.
  const Case cases[] = {
      {"a`b\"", "key with a backtick ending in a quote", false},
      {"api-key", "\"\"starts with two quotes, ends in a blank ", false},
      {"api-key", "\"\" ", false},
      {"k", "`quoted\"", false},
      {"k", "ends in three quotes\n\"\"\"", false},
      {"api-key", "secret-one\r\nsecret-two", true},
      {"api-key", "secret\"\"\"-one\nsecret-two", true},
      {"`b\"", "1", true},
      {"two\nlines", "1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name) + " = " + ::testing::PrintToString(c.value));
    IniDocument doc;
    // Neighbours on both sides reveal a value that swallows the next line or spills into lines of
    // its own.
    doc.Default().Set("before", "1");
    doc.Default().Set(c.name, c.value);
    doc.Default().Set("after", "2");
    auto text = doc.Write();
    if (c.refused) {
      ASSERT_FALSE(text);
      EXPECT_NE(text.error().message.find("cannot"), std::string::npos) << text.error().message;
      EXPECT_EQ(text.error().message.find("secret"), std::string::npos) << text.error().message;
      continue;
    }
    ASSERT_TRUE(text) << text.error().message;
    auto read = ParseIni(*text);
    ASSERT_TRUE(read) << read.error().message << "\n" << *text;
    EXPECT_EQ(*read, doc) << *text;
  }
}

// Random pieces of the characters that matter to the format.
class NastyText {
 public:
  // A fixed seed repeats the same sequence on each run with one standard library;
  // uniform_int_distribution may give other numbers in another library.
  explicit NastyText(uint32_t seed) : random_(seed) {}

  std::string Piece() {
    // Tripled quotes and CR LF are pieces of their own, so they turn up far more often than by
    // chance. The lone high bytes are not valid UTF-8 and must pass through the INI code
    // unchanged.
    static const char* const kPieces[] = {
        "\"", "'", "`", "\"\"\"", ";", "#", "\\", "\r", "\n",   "\r\n", " ",    "\t", "\v",
        "=",  ":", "[", "]",      "a", "Z", "ü",  "✓",  "\xff", "\xc3", "\x80", "''"};
    return kPieces[Below(std::size(kPieces))];
  }
  std::string Text(size_t max_pieces) {
    std::string out;
    // The count is drawn once and runs from 0 to max_pieces, so empty text is possible. It counts
    // pieces, not bytes.
    for (size_t n = Below(max_pieces + 1); n > 0; --n) out += Piece();
    return out;
  }
  // Gives 0 to n - 1. The caller must pass at least 1, since 0 - 1 would wrap to the largest
  // size_t.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
};

TEST(IniRoundTripTest, RandomValuesReadBackUnchangedOrAreRefused) {
  NastyText nasty(20261215);
  int written = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string value = nasty.Text(12);
    std::string name = nasty.Text(4);
    SCOPED_TRACE(::testing::PrintToString(name) + " = " + ::testing::PrintToString(value));
    IniDocument doc;
    doc.Default().Set("api-key", value);
    doc.Section("named").Set(name, value);
    auto text = doc.Write();
    if (!text) {
      EXPECT_FALSE(text.error().message.empty());
      // Only line breaks in names, CR LF and triple quotes before a line break have no form.
      bool line_break = name.find('\n') != std::string::npos;
      // These are necessary signs, not exact ones: a value with a carriage return or tripled
      // quotes may still be writable, but a refusal with none of these signs means that the writer
      // gave up without cause.
      bool tricky = value.find('\r') != std::string::npos ||
                    value.find("\"\"\"") != std::string::npos ||
                    (name.find('`') != std::string::npos && name.find('"') != std::string::npos);
      EXPECT_TRUE(line_break || tricky) << text.error().message;
      continue;
    }
    ++written;
    auto read = ParseIni(*text);
    ASSERT_TRUE(read) << read.error().message << "\n" << *text;
    EXPECT_EQ(*read, doc) << ::testing::PrintToString(*text);
  }
  // Most values are written; refusing is for the few that have no form.
  EXPECT_GT(written, 3000);
}

TEST(IniRoundTripTest, WhatWasReadIsWrittenSoThatItReadsBackEqual) {
  // Starting from text instead of a document also covers comments, headers and quoting that the
  // writer itself would not choose.
  NastyText nasty(1215);
  int parsed = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (size_t lines = nasty.Below(6); lines > 0; --lines) {
      // Cases 3 and 4 both fall to the default, so about two in five are plain keys, whose leading
      // k keeps the name from being empty. Pieces may hold line breaks themselves, so one round
      // can add several lines.
      switch (nasty.Below(5)) {
        case 0:
          text += "[" + nasty.Text(3) + "]";
          break;
        case 1:
          text += "; " + nasty.Text(4);
          break;
        case 2:
          text += "\"\"\"" + nasty.Text(2) + "\"\"\" = " + nasty.Text(8);
          break;
        default:
          text += "k" + nasty.Text(2) + " = " + nasty.Text(8);
          break;
      }
      text += nasty.Below(2) ? "\n" : "\r\n";
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    auto read = ParseIni(text);
    // Random text is often malformed, which is no failure here; the count checked at the end makes
    // sure that enough texts got through.
    if (!read) continue;
    ++parsed;
    auto written = read->Write();
    // The reader may accept a document that has no written form, so a refusal is allowed as long
    // as its message says so.
    if (!written) {
      EXPECT_NE(written.error().message.find("cannot"), std::string::npos);
      continue;
    }
    auto again = ParseIni(*written);
    ASSERT_TRUE(again) << again.error().message << "\n" << ::testing::PrintToString(*written);
    EXPECT_EQ(*again, *read) << ::testing::PrintToString(*written);
  }
  EXPECT_GT(parsed, 1000);
}

TEST(IniFileTest, MissingFileInLooseModeIsEmpty) {
  TempDir dir;
  // The flag selects loose mode, in which a missing file counts as an empty document; without it
  // the system's error is reported.
  auto loose = LoadIniFile(dir / "none.ini", true);
  ASSERT_TRUE(loose);
  EXPECT_EQ(Written(*loose), "");
  auto strict = LoadIniFile(dir / "none.ini", false);
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().message.find(testing::MissingFileText()), std::string::npos)
      << strict.error().message;
}

TEST(IniFileTest, FolderOrGarbageIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.ini");
  // Loose mode forgives absence, not failure: a folder exists but cannot be read as a file, so the
  // system's error must come through.
  auto folder = LoadIniFile(dir / "folder.ini", true);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message.find(ErrnoText(EISDIR)), std::string::npos)
      << folder.error().message;

  // The line holds neither = nor a colon, so it is no key, and loose mode does not excuse bad
  // syntax.
  WriteFile(dir / "garbage.ini", "\x01\x02 not ini at all\n");
  EXPECT_FALSE(LoadIniFile(dir / "garbage.ini", true));

  WriteFile(dir / "good.ini", "k = v\n");
  auto good = LoadIniFile(dir / "good.ini", true);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good->Default().Get("k"), "v");
}

}  // namespace
}  // namespace zandrel::core
