#pragma once

#include <string>

#include "core/error.h"
#include "core/logging.h"

namespace zandrel::sync {

// How the program parts with the user's files: into the desktop's trash, from where they can
// be restored, or deleted. Where the trash cannot take a file (no trash on its file system),
// it is deleted all the same and the log says why.
struct FileCare {
  bool use_trash = false;
  log::Logger* log = nullptr;  // where trash failures are told; none: untold
};

enum class SetAsideOutcome { kTrashed, kDeleted };

// Moves the file or folder (with everything in it) at `path` to the trash, or deletes it. A
// link (on Windows also a junction) is removed itself, never through the trash and never what
// it points to; links inside a deleted folder likewise. Fails when it stays where it was.
Expected<SetAsideOutcome> SetAside(const std::string& path, const FileCare& care);

// Called right before a downloaded file takes the place of `path`: its previous copy goes to
// the trash (when the care asks for it). When the trash cannot take it, the download replaces
// it as before, and the log says so. A link there is not given to the trash: the download
// replaces the link, and what it points to stays.
void KeepPreviousCopy(const std::string& path, const FileCare& care);

}  // namespace zandrel::sync
