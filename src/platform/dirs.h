#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zandrel::platform {

// The user's home folder: $HOME, else the password database's entry; empty when neither
// gives one.
std::filesystem::path HomeDir();

// Per-user base folders. Each is the XDG variable when it holds an absolute path, else the
// usual folder under the home folder. None of them is created here.
std::filesystem::path ConfigHome();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path DataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path CacheHome();   // $XDG_CACHE_HOME or ~/.cache

// The path of a configuration file such as "zandrel/settings.ini". The base folders are tried
// in order (ConfigHome(), then the absolute entries of $XDG_CONFIG_DIRS or /etc/xdg when that
// is empty); the first one in which the file's folder exists or can be created (with its
// parents) is taken. The file itself is not created.
Expected<std::filesystem::path> SearchConfigFile(std::string_view relative);

// Like SearchConfigFile for the per-user data and cache folders (one base each).
Expected<std::filesystem::path> DataFile(std::string_view relative);
Expected<std::filesystem::path> CacheFile(std::string_view relative);

// Whether anything (a file or a folder) exists at `path`, following links. A missing entry is
// false; any other failure to ask is an error.
Expected<bool> Exists(const std::filesystem::path& path);

}  // namespace zandrel::platform
