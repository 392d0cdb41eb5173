/*
 * Builds per-user paths from environment variables and the home folder, and makes the folders they
 * need. An absolute path in the variable wins; otherwise a fallback is joined to HomeDir(), and
 * the base stays empty when there is no home. The file lookups pass their bases to FirstUsable,
 * which creates folders on disk as a side effect. Nothing is cached, so a changed environment
 * counts from the next call.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace zandrel::platform {

namespace {

namespace fs = std::filesystem;

// The variable's value when it is an absolute path, else empty.
fs::path AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return fs::path(value);
}

fs::path UnderHomeUnlessSet(const char* variable, const char* fallback) {
  fs::path from_env = AbsoluteFromEnv(variable);
  if (!from_env.empty()) return from_env;
  fs::path home = HomeDir();
  // Joining to an empty home would give a relative path that depends on the working directory.
  if (home.empty()) return {};
  return home / fallback;
}

// Takes the first base folder in which the file's folder exists or can be made.
Expected<fs::path> FirstUsable(const std::vector<fs::path>& bases, std::string_view relative) {
  fs::path rel(relative);
  std::string tried;
  for (const fs::path& base : bases) {
    if (base.empty()) continue;
    fs::path file = base / rel;
    fs::path folder = file.parent_path();
    std::error_code ec;
    // For base /home/u/.config and "zandrel/settings.ini" this makes /home/u/.config/zandrel. A
    // failure only moves on to the next base, and the folder is kept for the error text.
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) return file;
    if (!tried.empty()) tried += ", ";
    tried += folder.string();
  }
  return Fail("could not create any of the following paths: %s", tried);
}

}  // namespace

fs::path HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    // pw_dir points into buffer, so the path must copy it before the function returns.
    return fs::path(found->pw_dir);
  }
  return {};
}

fs::path ConfigHome() { return UnderHomeUnlessSet("XDG_CONFIG_HOME", ".config"); }
fs::path DataHome() { return UnderHomeUnlessSet("XDG_DATA_HOME", ".local/share"); }
fs::path CacheHome() { return UnderHomeUnlessSet("XDG_CACHE_HOME", ".cache"); }

Expected<fs::path> SearchConfigFile(std::string_view relative) {
  std::vector<fs::path> bases{ConfigHome()};
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  if (dirs == nullptr || dirs[0] == '\0') {
    bases.emplace_back("/etc/xdg");
  } else {
    std::string_view rest(dirs);
    // "/a:b:/c" adds /a and /c. If no entry is absolute, only ConfigHome() is left; /etc/xdg is
    // not added back.
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // Relative entries are invalid by the XDG rules and are skipped.
      if (!entry.empty() && entry.front() == '/') bases.emplace_back(std::string(entry));
      // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing from rest.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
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
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  // stat follows links, so a link whose target is gone also ends up here.
  if (errno == ENOENT) return false;
  return Fail("stat %s: %s", path.string(), std::strerror(errno));
}

}  // namespace zandrel::platform
