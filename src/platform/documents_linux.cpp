/*
 * Finds Documents folders on Linux: the desktop's own and those in the Proton prefixes of Steam
 * games. For the latter, SteamRoots gives the existing installations, SteamLibraries adds the
 * libraries named in their libraryfolders.vdf and drops duplicates, and ProtonDocumentsFolder
 * searches the result for the game's prefix. VdfTokens does the reading of the vdf text, with one
 * shared position that the parsing helpers move forward. Files or folders that are missing count
 * as not found rather than as errors. No results are kept between calls, so each query reads the
 * environment and the disk again.
 */
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/dirs.h"
#include "platform/documents.h"
#include "platform/text.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so callers may look at the first character without a check.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// An empty file gives an empty string; nullopt means that it could not be opened.
std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Falls back to the root folder so that the paths built on it stay absolute.
std::string HomeFolder() {
  std::string home = HomeDir().string();
  return home.empty() ? "/" : home;
}

// A small reader of Valve's KeyValues text: quoted or bare tokens, braces, "//" comments.
class VdfTokens {
 public:
  explicit VdfTokens(std::string_view text) : text_(text) {}

  enum class Kind { kText, kOpen, kClose, kEnd };
  struct Token {
    Kind kind;
    std::string text;
  };

  // Moves past one token and returns it. At the end of the text it keeps returning kEnd, so
  // callers may ask again. The braces and kEnd carry no text, while a quoted "" is a kText token
  // with empty text.
  Token Next() {
    SkipSpaceAndComments();
    if (pos_ >= text_.size()) return {Kind::kEnd, {}};
    char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      return {Kind::kOpen, {}};
    }
    if (c == '}') {
      ++pos_;
      return {Kind::kClose, {}};
    }
    std::string value;
    if (c == '"') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        char ch = text_[pos_++];
        // A backslash takes the next character with it, so \" does not end the token and a doubled
        // backslash yields one. As the last character of the text it is kept as it is.
        if (ch == '\\' && pos_ < text_.size()) {
          char escaped = text_[pos_++];
          switch (escaped) {
            case 'n':
              ch = '\n';
              break;
            case 't':
              ch = '\t';
              break;
            default:
              ch = escaped;
          }
        }
        value.push_back(ch);
      }
      // Without a closing quote this leaves pos_ one past the end, which is why the end test uses
      // >= and not ==.
      ++pos_;  // the closing quote
      return {Kind::kText, value};
    }
    // The first character is no space, brace or quote here, so at least one is taken and the
    // reader cannot stall. A "//" inside a bare token stays part of it.
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
           text_[pos_] != '{' && text_[pos_] != '}' && text_[pos_] != '"') {
      value.push_back(text_[pos_++]);
    }
    return {Kind::kText, value};
  }

 private:
  // Loops because a comment may be followed by more space or another comment. The newline that
  // ends a comment is left for the space branch.
  void SkipSpaceAndComments() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

bool IsNumber(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Skips the rest of an object whose opening brace has been read.
bool SkipObject(VdfTokens& tokens) {
  // Starts at 1 for the brace already read: for "a" { } } the depth goes 1, 2, 1, 0, and the
  // reader stops just after the object's own closing brace.
  int depth = 1;
  while (depth > 0) {
    auto token = tokens.Next();
    if (token.kind == VdfTokens::Kind::kEnd) return false;
    if (token.kind == VdfTokens::Kind::kOpen) ++depth;
    if (token.kind == VdfTokens::Kind::kClose) --depth;
  }
  return true;
}

// Reads one library entry of the new format (its opening brace read): its "path".
std::optional<std::string> ReadLibraryEntry(VdfTokens& tokens) {
  // Stays nullopt until a "path" key turns up; a repeated key replaces the earlier value. On
  // broken or cut-off input the path read so far is still returned.
  std::optional<std::string> path;
  while (true) {
    auto key = tokens.Next();
    if (key.kind != VdfTokens::Kind::kText) return path;  // closing brace or end
    auto value = tokens.Next();
    if (value.kind == VdfTokens::Kind::kOpen) {
      // Nested objects are passed over whole; otherwise a "path" inside one could be taken for the
      // library's, and its closing brace for the end of this entry.
      if (!SkipObject(tokens)) return path;
    } else if (value.kind == VdfTokens::Kind::kText) {
      if (EqualIgnoringCase(key.text, "path")) path = value.text;
    } else {
      return path;
    }
  }
}

std::vector<fs::path> SteamAppsFolders(const fs::path& library) {
  std::vector<fs::path> out;
  // Linux file names are case-sensitive, so both spellings are looked for, and both are returned
  // when both exist.
  for (const char* name : {"steamapps", "SteamApps"}) {
    fs::path candidate = library / name;
    if (IsDirectory(candidate)) out.push_back(candidate);
  }
  return out;
}

std::string Canonical(const fs::path& path) {
  std::error_code ec;
  // Resolves links in the part of the path that exists, so two names of one folder give the same
  // text. If that fails, the path is only tidied, without looking at the disk.
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal().string() : canonical.string();
}

}  // namespace

std::optional<std::string> DocumentsFolderFromEnvironment() {
  auto value = Env("XDG_DOCUMENTS_DIR");
  if (value && value->front() == '/') return value;
  return std::nullopt;
}

std::optional<std::string> ParseUserDirsDocuments(std::string_view text, std::string_view home) {
  std::optional<std::string> found;
  // Works line by line without a break on success, so the last usable entry wins, as with repeated
  // assignments in a shell. Lines that are commented out, unquoted or without a closing quote are
  // skipped and do not undo an earlier match.
  std::istringstream lines{std::string(text)};
  std::string line;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  while (std::getline(lines, line)) {
    std::string_view rest = TrimLeft(line);
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    if (rest.empty() || rest.front() != '"') continue;
    rest.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        // The character after a backslash is taken literally, so an escaped quote does not close
        // the value.
        value.push_back(rest[++i]);
      } else if (rest[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(rest[i]);
      }
    }
    if (!closed) continue;
    // The file's format allows only "$HOME/..." or an absolute path.
    if (value == "$HOME") {
      found = std::string(home);
    } else if (value.starts_with("$HOME/")) {
      // substr(5) drops "$HOME" but keeps the slash: with home /home/u, "$HOME/Docs" becomes
      // /home/u/Docs.
      found = std::string(home) + value.substr(5);
    } else if (value.starts_with("/")) {
      found = value;
    }
  }
  return found;
}

std::string DocumentsFolder() {
  if (auto env = DocumentsFolderFromEnvironment()) return *env;
  std::string home = HomeFolder();
  if (auto text = ReadText(ConfigHome() / "user-dirs.dirs")) {
    if (auto documents = ParseUserDirsDocuments(*text, home)) return *documents;
  }
  // The last resort is only composed, not checked, so the folder may not exist.
  return (fs::path(home) / "Documents").string();
}

std::vector<std::string> SteamRoots() {
  std::vector<std::string> candidates;
  if (auto dir = Env("STEAM_DIR")) candidates.push_back(*dir);
  fs::path home = HomeFolder();
  candidates.push_back((home / ".steam/steam").string());
  candidates.push_back((home / ".local/share/Steam").string());
  candidates.push_back((home / ".var/app/com.valvesoftware.Steam/.local/share/Steam").string());
  std::vector<std::string> roots;
  for (const auto& candidate : candidates) {
    // Two candidates may be links to the same folder; both are kept here, and SteamLibraries sorts
    // that out.
    if (IsDirectory(candidate)) roots.push_back(candidate);
  }
  return roots;
}

// Takes key and value in pairs and returns what it has gathered when the text ends early. Another
// top-level name than "libraryfolders" gives an empty list.
std::vector<std::string> ParseLibraryFolders(std::string_view vdf) {
  std::vector<std::string> libraries;
  VdfTokens tokens(vdf);
  auto root = tokens.Next();
  if (root.kind != VdfTokens::Kind::kText || !EqualIgnoringCase(root.text, "libraryfolders")) {
    return libraries;
  }
  if (tokens.Next().kind != VdfTokens::Kind::kOpen) return libraries;
  while (true) {
    auto key = tokens.Next();
    if (key.kind != VdfTokens::Kind::kText) break;
    auto value = tokens.Next();
    if (value.kind == VdfTokens::Kind::kText) {
      // Old format: "1" "/path/to/library"; other keys are counters of Steam's own.
      if (IsNumber(key.text) && !value.text.empty()) libraries.push_back(value.text);
    } else if (value.kind == VdfTokens::Kind::kOpen) {
      // New format: "0" { "path" "/path/to/library" ... }
      auto path = ReadLibraryEntry(tokens);
      if (IsNumber(key.text) && path && !path->empty()) libraries.push_back(*path);
    } else {
      break;
    }
  }
  return libraries;
}

std::vector<std::string> SteamLibraries() {
  std::vector<std::string> libraries;
  std::vector<std::string> seen;
  // Compares resolved paths but stores the path as given. If ~/.steam/steam links to
  // ~/.local/share/Steam, only the first is listed, under its own name.
  auto add = [&](const std::string& library) {
    std::string key = Canonical(library);
    for (const auto& known : seen) {
      if (known == key) return;
    }
    seen.push_back(key);
    libraries.push_back(library);
  };
  for (const auto& root : SteamRoots()) {
    // The root goes in before the libraries it lists, so it keeps its place when its own file
    // names it again.
    add(root);
    for (const auto& steamapps : SteamAppsFolders(root)) {
      if (auto text = ReadText(steamapps / "libraryfolders.vdf")) {
        for (const auto& library : ParseLibraryFolders(*text)) add(library);
      }
    }
  }
  return libraries;
}

std::optional<std::string> ProtonDocumentsFolder(std::string_view steam_app_id) {
  std::optional<std::string> best;
  fs::file_time_type best_time = fs::file_time_type::min();
  for (const auto& library : SteamLibraries()) {
    for (const auto& steamapps : SteamAppsFolders(library)) {
      fs::path prefix = steamapps / "compatdata" / std::string(steam_app_id);
      fs::path user = prefix / "pfx/drive_c/users/steamuser";
      std::optional<fs::path> documents;
      // Prefixes made by old Proton versions name the folder "My Documents".
      for (const char* name : {"Documents", "My Documents"}) {
        if (IsDirectory(user / name)) {
          documents = user / name;
          // "Documents" wins when both exist; in newer prefixes the old name may be just a link to
          // it.
          break;
        }
      }
      if (!documents) continue;
      std::error_code ec;
      // The time of pfx.lock stands for the prefix's last use. When it cannot be read, the prefix
      // gets the earliest time and loses to any that has a later one.
      auto changed = fs::last_write_time(prefix / "pfx.lock", ec);
      if (ec) changed = fs::file_time_type::min();
      // The !best test lets a first prefix without a readable time be taken, since min is not
      // greater than min. On equal times the earlier library stays.
      if (!best || changed > best_time) {
        best = documents->string();
        best_time = changed;
      }
    }
  }
  return best;
}

}  // namespace zandrel::platform
