#include "acc/folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/documents.h"
#include "platform/paths.h"

namespace zandrel::acc {

namespace {

// A name as it may appear in a message: control bytes written as \xNN.
std::string Printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::sprintf("\\x%02x", static_cast<unsigned>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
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
  auto fail = [&](int error) {
    return Fail("error reading acc config %s from file %s: %s", std::string(name), path,
                std::strerror(error));
  };
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail(EISDIR);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail(errno);
  std::string content;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error != 0) return fail(error);
  return content;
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
  } else if (name.find_first_of("/\\") != std::string_view::npos) {
    reason = "holds a path separator";
  } else if (std::filesystem::path(name).has_root_name() ||
             std::filesystem::path(name).is_absolute()) {
    reason = "an absolute path";
  }
  if (reason == nullptr) return {};
  return Fail("Refused %s name \"%s\": %s", std::string(kind), Printable(name), reason);
}

}  // namespace zandrel::acc
