#pragma once

#include <string>

#include "core/error.h"

namespace zandrel::sync {

// How the program parts with the user's files: into the desktop's trash, from where they can
// be restored, or deleted. Where the trash is asked for and cannot take a file, the file stays
// where it is and the failure says why, and how to let the program delete it instead: the
// safety net never turns into a silent delete.
struct FileCare {
  bool use_trash = false;
};

enum class SetAsideOutcome { kTrashed, kDeleted };

// Moves the file or folder (with everything in it) at `path` to the trash, or deletes it. A
// link (on Windows also a junction) is removed itself, never through the trash and never what
// it points to; links inside a deleted folder likewise. Fails when it stays where it was.
Expected<SetAsideOutcome> SetAside(const std::string& path, const FileCare& care);

// Called right before a downloaded file takes the place of `path`: its previous copy goes to
// the trash (when the care asks for it). Fails, with the previous copy where it was, when the
// trash cannot take it: the download must then not replace it. A link there is not given to
// the trash: the download replaces the link, and what it points to stays.
Expected<void> KeepPreviousCopy(const std::string& path, const FileCare& care);

}  // namespace zandrel::sync
