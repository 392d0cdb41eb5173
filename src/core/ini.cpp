#include "core/ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zandrel::core {

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kTripleQuote = "\"\"\"";

std::string_view TrimLeft(std::string_view s) {
  size_t start = s.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view{} : s.substr(start);
}

std::string_view TrimRight(std::string_view s) {
  size_t end = s.find_last_not_of(kBlanks);
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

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
  std::string_view name = Trim(line.substr(0, separator));
  if (name.empty()) return Fail("line %d: key without a name", line_no);
  return KeyName{std::string(name), separator};
}

// Reads the value that starts at `rest` (text after the separator) on line `index`; a value
// spanning lines advances `index` to its last line.
Expected<std::string> ParseValue(std::string_view rest, const std::vector<std::string_view>& lines,
                                 size_t& index) {
  rest = TrimLeft(rest);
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
  std::string_view plain = TrimRight(rest);
  if (plain.ends_with('\\')) {
    // A trailing backslash joins the next line to the value.
    std::string value(plain.substr(0, plain.size() - 1));
    while (++index < lines.size()) {
      std::string_view next = Trim(lines[index]);
      bool more = next.ends_with('\\');
      if (more) next.remove_suffix(1);
      value.append(next);
      if (!more) break;
    }
    return std::string(Trim(value));
  }
  size_t comment = plain.find_first_of("#;");
  if (comment != std::string_view::npos) plain = TrimRight(plain.substr(0, comment));
  if (plain.size() >= 2 && (plain.front() == '"' || plain.front() == '\'') &&
      plain.back() == plain.front()) {
    plain = plain.substr(1, plain.size() - 2);
  }
  return std::string(plain);
}

std::string QuoteKey(const std::string& name) {
  if (name.find('`') != std::string::npos)
    return std::string(kTripleQuote) + name + std::string(kTripleQuote);
  bool misread = name.empty() || name.front() == '#' || name.front() == ';' ||
                 name.front() == '[' || IsBlank(name.front()) || IsBlank(name.back());
  if (misread || name.find_first_of("\"=:") != std::string::npos) return "`" + name + "`";
  return name;
}

// Values that the reader would change if written as they are, beyond blanks and comments.
bool LooksQuoted(const std::string& value) {
  if (value.starts_with(kTripleQuote) || value.ends_with('\\')) return true;
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front();
}

std::string QuoteValue(const std::string& value) {
  if (value.find_first_of("\n`") != std::string::npos) {
    return std::string(kTripleQuote) + value + std::string(kTripleQuote);
  }
  if (value.find_first_of("#;") != std::string::npos || LooksQuoted(value))
    return "`" + value + "`";
  if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) {
    return "\"" + value + "\"";
  }
  return value;
}

void WriteComments(const std::vector<std::string>& comments, std::string& out) {
  for (const std::string& comment : comments) {
    if (!comment.empty() && (comment.front() == '#' || comment.front() == ';')) {
      out.push_back(comment.front());
      out.push_back(' ');
      out.append(Trim(std::string_view(comment).substr(1)));
    } else {
      out.append("; ");
      out.append(comment);
    }
    out.append("\r\n");
  }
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

std::string IniDocument::Write() const {
  std::string out;
  bool first = true;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const IniSection& section = sections_[i];
    bool is_default = i == 0;
    if (is_default && section.keys().empty()) continue;
    if (!first) out.append("\r\n");
    first = false;
    WriteComments(section.comments(), out);
    if (!is_default) out.append("[" + section.name() + "]\r\n");
    size_t width = 0;
    for (const IniKey& key : section.keys()) width = std::max(width, QuoteKey(key.name).size());
    for (const IniKey& key : section.keys()) {
      WriteComments(key.comments, out);
      std::string name = QuoteKey(key.name);
      out.append(name);
      out.append(width - name.size(), ' ');
      out.append(" = ");
      out.append(QuoteValue(key.value));
      out.append("\r\n");
    }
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
    std::string_view line = TrimLeft(lines[index]);
    std::string_view trimmed = TrimRight(line);
    if (trimmed.empty()) continue;
    if (trimmed.front() == '#' || trimmed.front() == ';') {
      pending_comments.emplace_back(trimmed);
      continue;
    }
    if (trimmed.front() == '[') {
      size_t close = trimmed.rfind(']');
      if (close == std::string_view::npos) {
        return Fail("line %d: section header without \"]\"", line_no);
      }
      section = &doc.Section(Trim(trimmed.substr(1, close - 1)));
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open %s: %s", path.string(), std::strerror(errno));
  std::string text;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return Fail("read %s: %s", path.string(), std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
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
