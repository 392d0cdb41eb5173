#include "acc/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/documents.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace zandrel::acc {

namespace {

// The characters besides the separators that Windows refuses in a name; ":" would name an
// alternate data stream of another file.
constexpr std::string_view kWindowsReserved = "<>:\"|?*";

// The code point of a UTF-8 sequence at `at` that would hide or move text on a terminal: a C1
// control (U+0080-U+009F, among them the one-byte CSI) or a bidirectional embedding, override
// or isolate (U+202A-U+202E, U+2066-U+2069). 0 for anything else.
char32_t HiddenCodePoint(std::string_view text, size_t at, size_t* length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  size_t left = text.size() - at;
  if (left >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
    *length = 2;
    return byte(1);
  }
  if (left >= 3 && byte(0) == 0xE2 && (byte(1) == 0x80 || byte(1) == 0x81) &&
      (byte(2) & 0xC0) == 0x80) {
    char32_t c = 0x2000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      *length = 3;
      return c;
    }
  }
  return 0;
}

// One character of a name as a message shows it: control bytes as \xNN, the characters of
// HiddenCodePoint as \uNNNN.
std::string Escaped(std::string_view name, size_t at, size_t* length) {
  auto c = static_cast<unsigned char>(name[at]);
  if (c < 0x20 || c == 0x7f) {
    *length = 1;
    return fmt::sprintf("\\x%02x", static_cast<unsigned>(c));
  }
  if (char32_t hidden = HiddenCodePoint(name, at, length); hidden != 0) {
    return fmt::sprintf("\\u%04x", static_cast<unsigned>(hidden));
  }
  *length = 1;
  return std::string(1, name[at]);
}

// A name as it may appear in a message, on a terminal or in a log.
std::string Printable(std::string_view name) {
  std::string out;
  for (size_t at = 0, length = 0; at < name.size(); at += length) {
    out += Escaped(name, at, &length);
  }
  return out;
}

// The first character of `name` that a terminal would act on or reorder instead of showing
// it, in its escaped form; empty when there is none.
std::string FirstHiddenCharacter(std::string_view name) {
  // Printable ASCII, nearly every name, hides nothing; a name is checked on every run.
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
    return "";
  }
  for (size_t at = 0, length = 0; at < name.size(); at += length) {
    std::string shown = Escaped(name, at, &length);
    if (shown != name.substr(at, length)) return shown;
  }
  return "";
}

// Whether Windows takes `name` for a device rather than a file: the part before its first dot,
// trailing spaces dropped, is a reserved device name in any letter case ("aux.dds", "Com1 .x").
bool IsDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (platform::EqualIgnoringCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  std::string_view port = base.substr(0, 3);
  if (!platform::EqualIgnoringCase(port, "com") && !platform::EqualIgnoringCase(port, "lpt")) {
    return false;
  }
  // A digit, or the superscripts one to three that Windows also takes for one.
  std::string_view number = base.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xc2\xb9" ||
         number == "\xc2\xb2" || number == "\xc2\xb3";
}

}  // namespace

std::string DetectBaseFolder() {
  std::string documents;
  if (auto env = platform::DocumentsFolderFromEnvironment()) {
    documents = *env;
  } else if (auto proton = platform::ProtonDocumentsFolder(kSteamAppId)) {
    documents = *proton;
  } else {
    documents = platform::DocumentsFolder();
  }
  return platform::GenericPath(documents) + "/Assetto Corsa Competizione";
}

Folders NewAccFolders(std::string_view documents_folder, std::string_view livery_folder) {
  std::string base = documents_folder.empty() ? DetectBaseFolder() : std::string(documents_folder);
  std::string liveries =
      livery_folder.empty() ? base + "/Customs/Liveries" : std::string(livery_folder);
  std::string cars = base + "/Customs/Cars";
  Folders folders;
  folders.base_folder_ = platform::GenericPath(base);
  folders.livery_folder_ = platform::GenericPath(liveries);
  folders.cars_folder_ = platform::GenericPath(cars);
  return folders;
}

std::string Folders::GetConfigJsonPath(std::string_view name) const {
  return platform::NativePath(base_folder_ + "/Config/" + std::string(name) + ".json");
}

Expected<std::string> Folders::ReadConfig(std::string_view name) const {
  std::string path = GetConfigJsonPath(name);
  auto fail = [&](const std::string& reason) {
    return Fail("error reading acc config %s from file %s: %s", std::string(name),
                platform::DisplayPath(path), reason);
  };
  std::error_code ec;
  if (std::filesystem::is_directory(platform::FsPath(path), ec)) return fail(ErrnoText(EISDIR));
  auto content = platform::ReadFileBytes(path);
  if (!content) return fail(content.error().text);
  return std::move(*content);
}

std::string GetPathForFileName(std::string_view folder, std::string_view name) {
  return platform::NativePath(std::string(folder) + "/" + std::string(name));
}

Expected<void> CheckPlainName(std::string_view name, std::string_view kind) {
  const char* reason = nullptr;
  if (name.empty()) {
    reason = "empty";
  } else if (name == "." || name == "..") {
    reason = "not a name";
  } else if (name.find('\0') != std::string_view::npos) {
    reason = "holds a NUL byte";
  } else if (std::string hidden = FirstHiddenCharacter(name); !hidden.empty()) {
    return Fail("Refused %s name \"%s\": holds the control character %s", std::string(kind),
                Printable(name), hidden);
  } else if (name.find_first_of("/\\") != std::string_view::npos) {
    reason = "holds a path separator";
  } else if (size_t at = name.find_first_of(kWindowsReserved); at != std::string_view::npos) {
    return Fail("Refused %s name \"%s\": holds '%c', which Windows does not allow in names",
                std::string(kind), Printable(name), name[at]);
  } else if (name.back() == '.') {
    reason = "ends with a dot, which Windows drops";
  } else if (name.back() == ' ') {
    reason = "ends with a space, which Windows drops";
  } else if (IsDeviceName(name)) {
    reason = "a device name on Windows";
  } else if (const std::filesystem::path path(name); path.has_root_name() || path.is_absolute()) {
    reason = "an absolute path";
  }
  if (reason == nullptr) return {};
  return Fail("Refused %s name \"%s\": %s", std::string(kind), Printable(name), reason);
}

std::string FoldedName(std::string_view name) {
  size_t end = name.find_last_not_of(". ");
  return platform::ToLowerUtf8(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace zandrel::acc
