#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_util.h"

namespace zandrel::acc {

// ACC's app id on Steam, which names its Proton prefix.
inline constexpr std::string_view kSteamAppId = "805550";

// The game's documents folder when the settings do not name one: the Documents folder (from
// XDG_DOCUMENTS_DIR, ACC's Proton prefix, user-dirs.dirs or $HOME/Documents, first that applies)
// followed by "/Assetto Corsa Competizione".
std::string DetectBaseFolder();

// The game's documents, livery and cars folders, all with "/" as separator. Made by
// NewAccFolders for each use and never changed.
class Folders {
 public:
  const std::string& GetBaseFolder() const { return base_folder_; }
  const std::string& GetLiveryFolder() const { return livery_folder_; }
  const std::string& GetCarsFolder() const { return cars_folder_; }

  // The path of the game's configuration file `name`.json in its Config folder.
  std::string GetConfigJsonPath(std::string_view name) const;

  // Decodes the configuration file `name` into `target`: keys the target does not declare are
  // ignored, missing ones leave their fields as they were.
  template <typename T>
  Expected<void> LoadConfig(std::string_view name, T& target) const {
    auto text = ReadConfig(name);
    if (!text) return std::unexpected(text.error());
    // The game's files go to the decoder as they are: a byte-order mark is not JSON.
    if (text->starts_with("\xEF\xBB\xBF")) {
      return Fail("error parsing json from acc config %s: %s", std::string(name),
                  "invalid character at the start of value: byte-order mark");
    }
    auto decoded = json_util::DecodeText<T>(*text, target);
    if (!decoded) {
      return Fail("error parsing json from acc config %s: %s", std::string(name),
                  decoded.error().message);
    }
    target = std::move(*decoded);
    return {};
  }

 private:
  friend Folders NewAccFolders(std::string_view documents_folder, std::string_view livery_folder);
  Expected<std::string> ReadConfig(std::string_view name) const;

  std::string base_folder_;
  std::string livery_folder_;
  std::string cars_folder_;
};

// The folders with the two overrides of the settings (empty: none). The livery override moves
// only the livery folder; overrides are taken as they are.
Folders NewAccFolders(std::string_view documents_folder, std::string_view livery_folder);

// folder + "/" + name, in the form the file system takes.
std::string GetPathForFileName(std::string_view folder, std::string_view name);

// Names from outside (a livery's folder name, a file's id) become one part of a path only when
// they are plain names: not empty, not "." or "..", without "/", "\" or NUL, not absolute,
// and without characters that a terminal acts on or reorders instead of showing them (control
// characters, bidirectional controls). Names that Windows would take for something else are
// refused on every system, so that a library behaves the same everywhere: the characters
// < > : " | ? * (":" names an alternate stream of a file), a dot or a space at the end (Windows
// drops them, so "evil." is the entry "evil" and "..." the folder itself), and the device names
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also with an extension). The error
// names the refused name with hidden characters escaped ("\x1b", "\u202e") and the rule;
// `kind` says what it is ("folder", "file").
Expected<void> CheckPlainName(std::string_view name, std::string_view kind);

// The form in which the file systems the game's folders may lie on tell names apart: trailing
// dots and spaces dropped and letters lower-cased, as on NTFS (Windows, and often the game's
// folders under Proton). Two names with the same folded form are one entry there.
std::string FoldedName(std::string_view name);

}  // namespace zandrel::acc
