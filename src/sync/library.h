#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "core/error.h"
#include "platform/file_io.h"

namespace zandrel::sync {

// A followed collection and the livery folders it lists.
struct FollowedCollection {
  api::Collection Collection;
  std::vector<std::string> FolderNames;
};

// The liveries whose folders a run may sync into although this program did not make them.
struct TakeOver {
  bool All = false;
  std::set<int64_t> Ids;
  bool Has(int64_t id) const { return All || Ids.contains(id); }
};

// What the followed collections listed when they were last loaded.
struct Followed {
  std::vector<FollowedCollection> Collections;
  // Whether the list and every collection's liveries were loaded. Only then may a folder that
  // none lists be called no longer followed: a collection that failed to load lists nothing.
  bool Complete = false;
};

// One folder of the game's livery folder as it is on disk.
struct LiveryFolderUsage {
  std::string FolderName;
  // Whether it is ours (FolderKind::kOurs): only such folders were made by a sync, and only
  // those may a clean-up offer to remove.
  bool Ours = false;
  uint64_t Bytes = 0;  // the sizes of its plain files, links not followed
  // When the marker was last written (seconds since the epoch); 0: not ours.
  int64_t LastSynced = 0;
};

// What a livery folder is to this program: the one rule of the evaluation, the take-over and
// the clean-up.
enum class FolderKind {
  kMissing,  // nothing there
  // A folder (not a link) whose marker file is a plain file ending with the marker line. A
  // "zandrel.txt" of any other kind (a folder, a link, a FIFO, the user's own notes) does not
  // make a folder ours.
  kOurs,
  kNotOurs,     // a folder without our marker: made by hand or by another tool
  kLink,        // a link (on Windows also a junction): never ours, never written into
  kNotAFolder,  // a file or anything else, or an entry that could not be looked at
};

// The kind of the livery folder at `folder` (UTF-8); for one of ours, `last_synced` (when
// given) receives when the marker was written.
FolderKind KindOfLiveryFolder(const std::string& folder, int64_t* last_synced = nullptr);
// The same, and for a folder of ours whether its marker file holds exactly `marker` (what a
// sync would write now): the marker is read once for both.
FolderKind KindOfLiveryFolder(const std::string& folder, std::string_view marker,
                              bool& marker_current);
// The types of the folder and of its marker file as a look at the folder just told them
// (platform::FolderScanner); nothing for what it did not tell, which is then looked at.
struct KnownTypes {
  std::optional<platform::EntryType> folder;
  std::optional<platform::EntryType> marker;
};
FolderKind KindOfLiveryFolder(const std::string& folder, const KnownTypes& known);
FolderKind KindOfLiveryFolder(const std::string& folder, std::string_view marker,
                              bool& marker_current, const KnownTypes& known);

// Every folder of the livery folder, by name. Entries that are no folders, and links to
// folders, are left out. A folder that cannot be read counts what could be read.
Expected<std::vector<LiveryFolderUsage>> ScanLiveryFolder(const std::string& livery_folder);

// The livery folder's size in four parts.
struct LibraryUsage {
  uint64_t Total = 0;
  uint64_t Followed = 0;    // ours, of liveries the followed collections list
  uint64_t Unfollowed = 0;  // ours, of liveries no followed collection lists any more
  uint64_t NotOurs = 0;     // folders without our marker: made by hand or another tool
};

}  // namespace zandrel::sync
