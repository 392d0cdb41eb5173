#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/system.h"

namespace zandrel::platform {

// Where a file went when it was put in the desktop's trash.
struct TrashedFile {
  std::filesystem::path trash;   // the trash folder it went to (holding files/ and info/)
  std::filesystem::path stored;  // the file's place inside it
};

// The place MoveToTrash puts files, and what a file it took has become, in the system's own
// words (in running text: "the trash could not take it").
inline constexpr std::string_view kTheTrash = kWindows ? "the Recycle Bin" : "the trash";
inline constexpr std::string_view kMovedToTrash =
    kWindows ? "Moved to the Recycle Bin" : "Moved to trash";

// Puts the file (or folder) at `path` in the desktop's trash, from where a file manager can
// restore it. On Linux this is the freedesktop.org trash: the user's own trash under
// $XDG_DATA_HOME/Trash for a file on the same mount, else the trash at the top of the file's
// own mount ($top/.Trash/$uid when the administrator made $top/.Trash, else $top/.Trash-$uid),
// each with a ".trashinfo" record of where the file came from and when. A bind mount counts as
// a mount of its own, as the system's rename sees it. A name too long for its record is
// shortened in the trash; the record keeps the whole original path. A file is never copied
// across file systems: where no trash can take it (a trash folder that is a file or a link,
// no right to write, no free name), nothing is changed and an error says why.
// On Windows it is the Recycle Bin, through the shell's delete with undo; `stored` is then
// unknown (empty). A path too long for the shell, and a drive without a Recycle Bin (anything
// but a fixed drive), fail: there the shell would delete the file for good.
Expected<TrashedFile> MoveToTrash(const std::filesystem::path& path);

// The trash that MoveToTrash would put the file at `path` into, made ready (its folders
// created) and checked that it takes a record; nothing is moved. Fails, saying why, where
// MoveToTrash would fail for any file of that folder. On Windows: the Recycle Bin's checks of
// the path's length and drive, and that the file is there.
Expected<std::filesystem::path> ReadyTrashFor(const std::filesystem::path& path);

// The text of a ".trashinfo" record for a file that was at `original` (absolute, or relative
// to the top of its mount for a mount's own trash), deleted at `deletion_date` (local time as
// "YYYY-MM-DDThh:mm:ss").
std::string TrashInfo(std::string_view original, std::string_view deletion_date);

// The original path in a ".trashinfo" record, as a file manager reads it to restore the file;
// nothing when the record is not one.
std::optional<std::string> TrashInfoPath(std::string_view record);

}  // namespace zandrel::platform
