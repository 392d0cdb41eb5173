#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/dirs.h"
#include "platform/documents.h"
#include "platform/process.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace {

bool IsAbsolute(const std::string& path) {
  return std::filesystem::path(win::Widen(path)).is_absolute();
}

}  // namespace

std::optional<std::string> DocumentsFolderFromEnvironment() {
  auto value = GetEnv("XDG_DOCUMENTS_DIR");
  if (!value || value->empty() || !IsAbsolute(*value)) return std::nullopt;
  return *value;
}

std::string DocumentsFolder() {
  if (auto env = DocumentsFolderFromEnvironment()) return *env;
  // The known folder follows a Documents folder that the user or OneDrive has moved.
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path)) &&
      path != nullptr) {
    out = win::Narrow(path);
  }
  ::CoTaskMemFree(path);
  if (out.empty()) out = win::Narrow((HomeDir() / L"Documents").native());
  return out;
}

// The game runs natively on Windows: there is no Proton prefix to look into.
std::optional<std::string> ProtonDocumentsFolder(std::string_view) { return std::nullopt; }

std::vector<std::string> SteamRoots() { return {}; }

std::vector<std::string> SteamLibraries() { return {}; }

}  // namespace zandrel::platform
