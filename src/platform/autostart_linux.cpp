// Starting with the session on Linux: an XDG autostart entry, which desktop sessions (GNOME,
// KDE, Xfce, ...) run at login.
#include <system_error>

#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/session_files.h"
#include "platform/text.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that take a backslash inside the quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The escapes of the string type, undone: "\s", "\n", "\t", "\r" and "\\". Any other
// backslash stays for the quoting rules to read.
std::string UnescapeString(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out.push_back(c);
      continue;
    }
    char next = value[i + 1];
    switch (next) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        out.push_back('\\');
        out.push_back(next);
    }
    ++i;
  }
  return out;
}

// The value of `key` in the [Desktop Entry] group of an entry's text, as written (escapes
// kept); nullopt when absent.
std::optional<std::string> EntryValue(std::string_view text, std::string_view key) {
  bool in_group = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(Trim(text.substr(pos, end - pos)));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != key) continue;
    return std::string(Trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

}  // namespace

fs::path AutostartEntryPath() {
  fs::path config = ConfigHome();
  if (config.empty()) return {};
  return config / "autostart" / "zandrel.desktop";
}

std::string DesktopExecArgument(std::string_view argument) {
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  // The quoting rules first ...
  std::string quoted;
  if (quote) quoted.push_back('"');
  for (char c : argument) {
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) quoted.push_back('\\');
    quoted.push_back(c);
    if (c == '%') quoted.push_back('%');
  }
  if (quote) quoted.push_back('"');
  // ... then the string type's escapes, which a reader undoes before it reads the quotes.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view value) {
  std::string text = UnescapeString(value);
  std::vector<std::string> args;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') {
      ++i;
      continue;
    }
    std::string arg;
    bool in_quotes = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (!in_quotes && (c == ' ' || c == '\t' || c == '\n')) break;
      if (c == '"') {
        in_quotes = !in_quotes;
      } else if (in_quotes && c == '\\' && i + 1 < text.size() &&
                 kEscapedInQuotes.find(text[i + 1]) != std::string_view::npos) {
        arg.push_back(text[++i]);
      } else if (c == '%') {
        // Only the literal percent: a field code stands for something the launcher fills in.
        if (i + 1 >= text.size() || text[i + 1] != '%') return std::nullopt;
        arg.push_back('%');
        ++i;
      } else {
        arg.push_back(c);
      }
    }
    if (in_quotes) return std::nullopt;
    args.push_back(std::move(arg));
  }
  return args;
}

std::string AutostartEntry(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zandrel\n"
         "Comment=Keeps the liveries of the collections you follow in step, from the tray\n"
         "Exec=" +
         DesktopExecArgument(Utf8Path(executable)) +
         " --background\n"
         "Icon=zandrel\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Expected<void> SetStartWithSession(bool on, const fs::path& executable) {
  fs::path entry = AutostartEntryPath();
  if (entry.empty()) return Fail("no autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  if (!on) {
    auto removed = RemoveFile(Utf8Path(entry));
    if (!removed && !removed.error().missing) {
      return Fail("remove %s: %s", Utf8Path(entry), removed.error().text);
    }
    return {};
  }
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return Fail("create %s: %s", Utf8Path(entry.parent_path()), ec.message());
  return WriteFileAtomic(Utf8Path(entry), AutostartEntry(executable));
}

bool StartsWithSession(const fs::path& executable) {
  fs::path entry = AutostartEntryPath();
  if (entry.empty()) return false;
  auto text = ReadFileBytes(Utf8Path(entry));
  if (!text) return false;
  // Switched off by the desktop's own settings.
  if (EntryValue(*text, "Hidden") == "true") return false;
  if (EntryValue(*text, "X-GNOME-Autostart-enabled") == "false") return false;
  auto exec = EntryValue(*text, "Exec");
  if (!exec) return false;
  auto args = ParseDesktopExec(*exec);
  if (!args || args->empty()) return false;
  return fs::path(args->front()).lexically_normal() == executable.lexically_normal();
}

}  // namespace zandrel::platform
