#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "sync/file_care.h"
#include "sync/library.h"

namespace zandrel::sync {

// How much of a followed collection is on disk.
struct CollectionUsage {
  int64_t Id = 0;
  std::string Label;
  int64_t Liveries = 0;  // the liveries it lists
  int64_t OnDisk = 0;    // of those, the ones whose folder holds our marker
  uint64_t Bytes = 0;    // the size of those folders
};

// The livery folder as the pages and `zandrel clean` show it.
struct LibraryReport {
  bool Known = false;     // the followed collections were loaded at least once
  bool Complete = false;  // ... and that last load had them all: only then is a clean-up offered
  std::string LiveryFolder;
  std::string Error;  // why the livery folder could not be read; sizes are then zero
  LibraryUsage Usage;
  std::vector<CollectionUsage> Collections;
  std::vector<LiveryFolderUsage> Unfollowed;  // empty unless complete
};

void to_json(Json& j, const LibraryReport& v);

// The folder names that followed collections list. Names are compared as Windows does
// (acc::FoldedName): "Team_A", "team_a" and "Team_A." are one folder there, and a folder that
// might be a followed livery's is never offered for removal.
class FollowedNames {
 public:
  explicit FollowedNames(const Followed& followed);
  bool Has(const std::string& folder_name) const;

 private:
  std::set<std::string> lowered_;
};

// Scans the livery folder (the caller's thread; no lock is held) and sorts it by what the
// followed collections list.
LibraryReport ReportLibrary(const std::string& livery_folder, const Followed& followed, bool known);

// What became of one folder asked to be removed.
struct FolderRemoval {
  std::string FolderName;
  bool Removed = false;
  std::string Outcome;  // platform::kMovedToTrash, "Removed", or why it stayed
};

void to_json(Json& j, const FolderRemoval& v);

// Removes the named folders of the livery folder the way `care` says. Every name is checked
// anew, whoever sent it: a plain folder name, a folder (not a link) that holds our marker,
// and listed by no followed collection, which must all have loaded. Anything else is refused
// and left as it is.
std::vector<FolderRemoval> RemoveUnfollowedFolders(const std::string& livery_folder,
                                                   const Followed& followed,
                                                   const std::vector<std::string>& names,
                                                   const FileCare& care);

}  // namespace zandrel::sync
