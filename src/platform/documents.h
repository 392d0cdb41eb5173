#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::platform {

// XDG_DOCUMENTS_DIR from the environment when it holds an absolute path.
std::optional<std::string> DocumentsFolderFromEnvironment();

// The user's Documents folder as the desktop names it: XDG_DOCUMENTS_DIR from the environment
// when absolute, the Documents entry of user-dirs.dirs, else $HOME/Documents.
std::string DocumentsFolder();

// The value of XDG_DOCUMENTS_DIR in the text of a user-dirs.dirs file, with "$HOME" expanded;
// nullopt when the file does not name an absolute folder.
std::optional<std::string> ParseUserDirsDocuments(std::string_view text, std::string_view home);

// Steam's installation folders that exist: $STEAM_DIR, ~/.steam/steam, ~/.local/share/Steam and
// the Flatpak's, in this order.
std::vector<std::string> SteamRoots();

// The library folders listed in the text of a libraryfolders.vdf, old and new format.
std::vector<std::string> ParseLibraryFolders(std::string_view vdf);

// Every Steam library of the user: the roots and the libraries they list, each once.
std::vector<std::string> SteamLibraries();

// The Documents folder inside the Proton prefix of the Windows game with this Steam app id,
// when the game has been run under Proton in one of the user's libraries; of several prefixes
// the one used last. nullopt when there is none (always on Windows).
std::optional<std::string> ProtonDocumentsFolder(std::string_view steam_app_id);

}  // namespace zandrel::platform
