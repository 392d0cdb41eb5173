// Steam's libraryfolders.vdf (old and new format), and the desktop's user-dirs.dirs, both read
// while looking for the game's Documents folder.

#include "fuzz_target.h"
#include "platform/documents.h"

namespace zandrel::fuzz {

void FuzzLibraryFolders(std::string_view input) {
  for (const auto& library : platform::ParseLibraryFolders(input)) {
    ZANDREL_FUZZ_CHECK(!library.empty());
  }
  if (auto documents = platform::ParseUserDirsDocuments(input, "/home/player")) {
    ZANDREL_FUZZ_CHECK(documents->starts_with("/"));
  }
}

}  // namespace zandrel::fuzz
