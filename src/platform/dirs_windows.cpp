#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>
#include <vector>

#include "platform/dirs.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace {

namespace fs = std::filesystem;

fs::path KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  fs::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    out = fs::path(path);
  }
  ::CoTaskMemFree(path);
  return out;
}

// "%USERPROFILE%" in a variable's value stands for the user's profile folder, as the
// Windows shell writes it.
std::string ExpandUserProfile(std::string value) {
  static constexpr std::string_view kToken = "%USERPROFILE%";
  std::string home = HomeDir().string();
  for (size_t at = value.find(kToken); at != std::string::npos; at = value.find(kToken, at)) {
    value.replace(at, kToken.size(), home);
    at += home.size();
  }
  return value;
}

// The variable's value (with %USERPROFILE% expanded) when it is an absolute path, else empty.
fs::path AbsoluteFromEnv(const char* name) {
  auto value = GetEnv(name);
  if (!value || value->empty()) return {};
  fs::path path(win::Widen(ExpandUserProfile(*value)));
  return path.is_absolute() ? path : fs::path();
}

fs::path FromEnvOr(const char* variable, REFKNOWNFOLDERID fallback) {
  fs::path from_env = AbsoluteFromEnv(variable);
  if (!from_env.empty()) return from_env;
  return KnownFolder(fallback);
}

// Takes the first base folder in which the file's folder exists or can be made.
Expected<fs::path> FirstUsable(const std::vector<fs::path>& bases, std::string_view relative) {
  fs::path rel(win::Widen(relative));
  std::string tried;
  for (const fs::path& base : bases) {
    if (base.empty()) continue;
    fs::path file = (base / rel).make_preferred();
    fs::path folder = file.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) return file;
    if (!tried.empty()) tried += ", ";
    tried += win::Narrow(folder.native());
  }
  return Fail("could not create any of the following paths: %s", tried);
}

}  // namespace

fs::path HomeDir() {
  if (auto profile = GetEnv("USERPROFILE"); profile && !profile->empty()) {
    return fs::path(win::Widen(*profile));
  }
  return KnownFolder(FOLDERID_Profile);
}

// Configuration, data and cache all live in the local application-data folder unless the
// XDG variables say otherwise.
fs::path ConfigHome() { return FromEnvOr("XDG_CONFIG_HOME", FOLDERID_LocalAppData); }
fs::path DataHome() { return FromEnvOr("XDG_DATA_HOME", FOLDERID_LocalAppData); }
fs::path CacheHome() { return FromEnvOr("XDG_CACHE_HOME", FOLDERID_LocalAppData); }

Expected<fs::path> SearchConfigFile(std::string_view relative) {
  std::vector<fs::path> bases{ConfigHome()};
  auto dirs = GetEnv("XDG_CONFIG_DIRS");
  if (!dirs || dirs->empty()) {
    bases.push_back(KnownFolder(FOLDERID_ProgramData));
    bases.push_back(KnownFolder(FOLDERID_RoamingAppData));
  } else {
    // A list as Windows writes lists of folders: separated by ";".
    std::string_view rest(*dirs);
    while (!rest.empty()) {
      size_t sep = rest.find(';');
      fs::path entry(win::Widen(ExpandUserProfile(std::string(rest.substr(0, sep)))));
      if (entry.is_absolute()) bases.push_back(entry);
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 1);
    }
  }
  return FirstUsable(bases, relative);
}

Expected<fs::path> DataFile(std::string_view relative) {
  return FirstUsable({DataHome()}, relative);
}

Expected<fs::path> CacheFile(std::string_view relative) {
  return FirstUsable({CacheHome()}, relative);
}

Expected<bool> Exists(const fs::path& path) {
  std::wstring wide = win::FileApiPath(win::Narrow(path.native()));
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = ::GetLastError();
  if (win::IsMissing(error)) return false;
  return Fail("stat %s: %s", DisplayPath(win::Narrow(path.native())), win::ErrorText(error));
}

}  // namespace zandrel::platform
