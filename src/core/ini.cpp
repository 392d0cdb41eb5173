#include "core/ini.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/text.h"

namespace zandrel::core {

namespace {

// The blanks around names and values within a line. The writer quotes a value that starts or
// ends with one, so that it reads back whole.
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kTripleQuote = "\"\"\"";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

struct KeyName {
  std::string name;
  size_t separator = 0;  // offset of "=" or ":" in the line
};

// Reads the key name of a (left-trimmed) line up to its separator.
Expected<KeyName> ParseKeyName(std::string_view line, int line_no) {
  auto quoted = [&](std::string_view open, std::string_view close) -> Expected<KeyName> {
    size_t end = line.find(close, open.size());
    if (end == std::string_view::npos)
      return Fail("line %d: key name without its closing quote", line_no);
    size_t after = end + close.size();
    while (after < line.size() && IsBlank(line[after])) ++after;
    if (after >= line.size() || (line[after] != '=' && line[after] != ':')) {
      return Fail("line %d: key without \"=\" or \":\"", line_no);
    }
    return KeyName{std::string(line.substr(open.size(), end - open.size())), after};
  };
  if (line.starts_with(kTripleQuote)) return quoted(kTripleQuote, kTripleQuote);
  if (line.starts_with('"')) return quoted("\"", "\"");
  if (line.starts_with('`')) return quoted("`", "`");
  size_t separator = line.find_first_of("=:");
  if (separator == std::string_view::npos) {
    return Fail("line %d: neither a section header, a comment nor a key with \"=\" or \":\"",
                line_no);
  }
  std::string_view name = platform::Trim(line.substr(0, separator), kBlanks);
  if (name.empty()) return Fail("line %d: key without a name", line_no);
  return KeyName{std::string(name), separator};
}

bool IsWhollyQuoted(std::string_view value) {
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front();
}

// Reads the value that starts at `rest` (text after the separator) on line `index`; a value
// spanning lines advances `index` to its last line.
Expected<std::string> ParseValue(std::string_view rest, const std::vector<std::string_view>& lines,
                                 size_t& index) {
  rest = platform::TrimLeft(rest, kBlanks);
  if (rest.starts_with(kTripleQuote)) {
    std::string_view body = rest.substr(kTripleQuote.size());
    size_t close = body.rfind(kTripleQuote);
    if (close != std::string_view::npos) return std::string(body.substr(0, close));
    std::string value(body);
    size_t first = index;
    while (++index < lines.size()) {
      std::string_view line = lines[index];
      close = line.rfind(kTripleQuote);
      value.push_back('\n');
      if (close != std::string_view::npos) {
        value.append(line.substr(0, close));
        return value;
      }
      value.append(line);
    }
    return Fail("line %d: value in triple quotes without its closing quotes",
                static_cast<int>(first + 1));
  }
  if (rest.starts_with('`')) {
    size_t close = rest.rfind('`');
    if (close > 0) return std::string(rest.substr(1, close - 1));
  }
  std::string_view plain = platform::TrimRight(rest, kBlanks);
  if (plain.ends_with('\\')) {
    // A trailing backslash joins the next line to the value.
    std::string value(plain.substr(0, plain.size() - 1));
    while (++index < lines.size()) {
      std::string_view next = platform::Trim(lines[index], kBlanks);
      bool more = next.ends_with('\\');
      if (more) next.remove_suffix(1);
      value.append(next);
      if (!more) break;
    }
    return std::string(platform::Trim(value, kBlanks));
  }
  // A value wholly in quotes keeps its "#" and ";"; otherwise they start a comment.
  if (IsWhollyQuoted(plain)) return std::string(plain.substr(1, plain.size() - 2));
  size_t comment = plain.find_first_of("#;");
  if (comment != std::string_view::npos)
    plain = platform::TrimRight(plain.substr(0, comment), kBlanks);
  if (IsWhollyQuoted(plain)) plain = plain.substr(1, plain.size() - 2);
  return std::string(plain);
}

// The written form of a key name. The reader ends a name in triple quotes at the first three
// quotes after it and one in backticks or double quotes at the first closing quote; a name
// that fits none of the forms is refused.
Expected<std::string> QuoteKey(const std::string& name) {
  if (name.find('\n') != std::string::npos) {
    return Fail("the key name \"%s\" holds a line break, which the file cannot keep", name);
  }
  bool misread = name.empty() || name.front() == '#' || name.front() == ';' ||
                 name.front() == '[' || IsBlank(name.front()) || IsBlank(name.back());
  bool plain_reads_back = !misread && name.front() != '"' && name.front() != '`' &&
                          name.find_first_of("=:") == std::string::npos;
  if (name.find('`') != std::string::npos) {
    if (name.find(kTripleQuote) == std::string::npos && !name.ends_with('"')) {
      return std::string(kTripleQuote) + name + std::string(kTripleQuote);
    }
    if (plain_reads_back) return name;
    return Fail(
        "the key name \"%s\" mixes backticks and double quotes in a way the file cannot keep",
        name);
  }
  if (misread || name.find_first_of("\"=:") != std::string::npos) return "`" + name + "`";
  return name;
}

// Values that the reader would change if written as they are, beyond blanks and comments.
bool LooksQuoted(const std::string& value) {
  return value.starts_with(kTripleQuote) || value.ends_with('\\') || IsWhollyQuoted(value);
}

// The written form of a value. Triple quotes are the only form for line breaks; the reader
// closes them at the last three quotes of the first line that has any, and drops the carriage
// return of a CR LF, so values that need those are refused (with the key's name, never the
// value, which may be a secret).
Expected<std::string> QuoteValue(const std::string& name, const std::string& value) {
  if (value.find_first_of("\n`") != std::string::npos) {
    if (value.find("\r\n") != std::string::npos) {
      return Fail(
          "the value of \"%s\" holds a carriage return before a line break, which the file "
          "cannot keep",
          name);
    }
    size_t last_line = value.rfind('\n');
    if (last_line != std::string::npos) {
      size_t quotes = value.find(kTripleQuote);
      if (quotes != std::string::npos && quotes < last_line) {
        return Fail(
            "the value of \"%s\" holds three double quotes before a line break, which the file "
            "cannot keep",
            name);
      }
    }
    return std::string(kTripleQuote) + value + std::string(kTripleQuote);
  }
  if (value.find_first_of("#;") != std::string::npos || LooksQuoted(value))
    return "`" + value + "`";
  if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) {
    // A value that starts with two double quotes would open triple quotes.
    if (value.starts_with("\"\"")) return "`" + value + "`";
    return "\"" + value + "\"";
  }
  return value;
}

// A comment line as the writer puts it: its marker, one blank and the rest trimmed; a text
// without a marker gets "; ".
std::string CommentLine(std::string_view comment) {
  if (!comment.empty() && (comment.front() == '#' || comment.front() == ';')) {
    return std::string(1, comment.front()) + " " +
           std::string(platform::Trim(comment.substr(1), kBlanks));
  }
  return "; " + std::string(comment);
}

Expected<void> WriteComments(const std::vector<std::string>& comments, std::string& out) {
  for (const std::string& comment : comments) {
    if (comment.find('\n') != std::string::npos) {
      return Fail("a comment holds a line break, which the file cannot keep");
    }
    out.append(CommentLine(comment));
    out.append("\r\n");
  }
  return {};
}

// Whether `read` holds the same sections, keys and values as `want`.
bool SameContent(const IniDocument& want, const IniDocument& read) {
  if (want.sections().size() != read.sections().size()) return false;
  for (size_t i = 0; i < want.sections().size(); ++i) {
    const IniSection& a = want.sections()[i];
    const IniSection& b = read.sections()[i];
    if (a.name() != b.name() || a.keys().size() != b.keys().size()) return false;
    for (size_t k = 0; k < a.keys().size(); ++k) {
      if (a.keys()[k].name != b.keys()[k].name || a.keys()[k].value != b.keys()[k].value)
        return false;
    }
  }
  return true;
}

}  // namespace

const std::string* IniSection::Get(std::string_view name) const {
  for (const IniKey& key : keys_) {
    if (key.name == name) return &key.value;
  }
  return nullptr;
}

IniKey& IniSection::Set(std::string_view name, std::string_view value) {
  for (IniKey& key : keys_) {
    if (key.name == name) {
      key.value = std::string(value);
      return key;
    }
  }
  keys_.push_back(IniKey{std::string(name), std::string(value), {}});
  return keys_.back();
}

IniDocument::IniDocument() { sections_.emplace_back(); }

IniSection* IniDocument::Find(std::string_view name) {
  for (IniSection& section : sections_) {
    if (section.name() == name) return &section;
  }
  return nullptr;
}

IniSection& IniDocument::Section(std::string_view name) {
  if (IniSection* found = Find(name)) return *found;
  sections_.emplace_back(std::string(name));
  return sections_.back();
}

Expected<std::string> IniDocument::Write() const {
  std::string out;
  bool first = true;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const IniSection& section = sections_[i];
    bool is_default = i == 0;
    if (is_default && section.keys().empty()) continue;
    if (!first) out.append("\r\n");
    first = false;
    if (auto written = WriteComments(section.comments(), out); !written) {
      return std::unexpected(written.error());
    }
    if (!is_default) {
      const std::string& name = section.name();
      if (name.empty() || name.find('\n') != std::string::npos || IsBlank(name.front()) ||
          IsBlank(name.back())) {
        return Fail("the section name \"%s\" cannot be written so that it reads back", name);
      }
      out.append("[" + name + "]\r\n");
    }
    std::vector<std::string> names;
    size_t width = 0;
    for (const IniKey& key : section.keys()) {
      auto name = QuoteKey(key.name);
      if (!name) return std::unexpected(name.error());
      width = std::max(width, name->size());
      names.push_back(std::move(*name));
    }
    for (size_t k = 0; k < section.keys().size(); ++k) {
      const IniKey& key = section.keys()[k];
      auto value = QuoteValue(key.name, key.value);
      if (!value) return std::unexpected(value.error());
      if (auto written = WriteComments(key.comments, out); !written) {
        return std::unexpected(written.error());
      }
      out.append(names[k]);
      out.append(width - names[k].size(), ' ');
      out.append(" = ");
      out.append(*value);
      out.append("\r\n");
    }
  }
  // The last guard: a text that would read back different is never handed out.
  auto read = ParseIni(out);
  if (!read || !SameContent(*this, *read)) {
    return Fail("the settings cannot be written in a form that reads back unchanged");
  }
  return out;
}

Expected<IniDocument> ParseIni(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines = SplitLines(text);
  IniDocument doc;
  IniSection* section = &doc.Default();
  std::vector<std::string> pending_comments;
  for (size_t index = 0; index < lines.size(); ++index) {
    int line_no = static_cast<int>(index + 1);
    std::string_view line = platform::TrimLeft(lines[index], kBlanks);
    std::string_view trimmed = platform::TrimRight(line, kBlanks);
    if (trimmed.empty()) continue;
    if (trimmed.front() == '#' || trimmed.front() == ';') {
      pending_comments.push_back(CommentLine(trimmed));
      continue;
    }
    if (trimmed.front() == '[') {
      size_t close = trimmed.rfind(']');
      if (close == std::string_view::npos) {
        return Fail("line %d: section header without \"]\"", line_no);
      }
      section = &doc.Section(platform::Trim(trimmed.substr(1, close - 1), kBlanks));
      // "[]" continues the default section, which has no header to carry comments: they
      // stay with the next key.
      if (section == &doc.Default()) continue;
      auto& comments = section->comments();
      comments.insert(comments.end(), pending_comments.begin(), pending_comments.end());
      pending_comments.clear();
      continue;
    }
    auto key_name = ParseKeyName(line, line_no);
    if (!key_name) return std::unexpected(key_name.error());
    auto value = ParseValue(line.substr(key_name->separator + 1), lines, index);
    if (!value) return std::unexpected(value.error());
    IniKey& key = section->Set(key_name->name, *value);
    key.comments.insert(key.comments.end(), pending_comments.begin(), pending_comments.end());
    pending_comments.clear();
  }
  return doc;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Expected<std::string> ReadWholeFile(const std::filesystem::path& path) {
  return platform::ReadWholeFile(path.string());
}

Expected<IniDocument> LoadIniFile(const std::filesystem::path& path, bool loose) {
  if (loose) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return IniDocument{};
  }
  auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  return ParseIni(*text);
}

}  // namespace zandrel::core
