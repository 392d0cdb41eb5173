/*
 * Measures the livery folder against the followed collections and removes folders that none of
 * them lists. One pass sorts the scanned folders into followed, unfollowed and not ours, and a
 * second works out each collection's share from the same scan. Removal takes nothing from an
 * earlier report: it checks each name again before setting the folder aside. Both compare names in
 * folded form, and both hold back while the followed collections are not completely known.
 */
#include "sync/cleanup.h"

#include <map>

#include "acc/folders.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace zandrel::sync {

void to_json(Json& j, const LibraryReport& v) {
  Json collections = Json::array();
  for (const auto& c : v.Collections) {
    collections.push_back(Json{{"id", c.Id},
                               {"label", c.Label},
                               {"liveries", c.Liveries},
                               {"onDisk", c.OnDisk},
                               {"bytes", c.Bytes}});
  }
  Json unfollowed = Json::array();
  for (const auto& f : v.Unfollowed) {
    unfollowed.push_back(
        Json{{"folderName", f.FolderName}, {"bytes", f.Bytes}, {"lastSynced", f.LastSynced}});
  }
  // "unfollowed" is a size in bytes; the folders themselves go under "unfollowedFolders".
  j = Json{{"known", v.Known},
           {"complete", v.Complete},
           {"liveryFolder", v.LiveryFolder},
           {"error", v.Error},
           {"total", v.Usage.Total},
           {"followed", v.Usage.Followed},
           {"unfollowed", v.Usage.Unfollowed},
           {"notOurs", v.Usage.NotOurs},
           {"collections", std::move(collections)},
           {"unfollowedFolders", std::move(unfollowed)}};
}

void to_json(Json& j, const FolderRemoval& v) {
  j = Json{{"folderName", v.FolderName}, {"removed", v.Removed}, {"outcome", v.Outcome}};
}

FollowedNames::FollowedNames(const Followed& followed) {
  for (const auto& collection : followed.Collections) {
    for (const auto& name : collection.FolderNames) lowered_.insert(acc::FoldedName(name));
  }
}

// Folds the name just as the constructor did; a plain lookup would miss "team_a" when "Team_A" is
// listed.
bool FollowedNames::Has(const std::string& folder_name) const {
  return lowered_.contains(acc::FoldedName(folder_name));
}

LibraryReport ReportLibrary(const std::string& livery_folder, const Followed& followed,
                            bool known) {
  LibraryReport report;
  report.Known = known;
  report.Complete = known && followed.Complete;
  report.LiveryFolder = livery_folder;
  std::vector<LiveryFolderUsage> folders;
  if (auto scanned = ScanLiveryFolder(livery_folder); scanned) {
    folders = std::move(*scanned);
  } else {
    // The report still goes on: with no folders the sizes stay zero, but each collection still
    // gets its count of listed liveries.
    report.Error = scanned.error().message;
  }

  FollowedNames names(followed);
  // Points into folders, which must not change or go away while this map is in use.
  std::map<std::string, const LiveryFolderUsage*> ours;  // by folded name
  for (const auto& folder : folders) {
    report.Usage.Total += folder.Bytes;
    if (!folder.Ours) {
      report.Usage.NotOurs += folder.Bytes;
      continue;
    }
    ours.emplace(acc::FoldedName(folder.FolderName), &folder);
    if (names.Has(folder.FolderName)) {
      report.Usage.Followed += folder.Bytes;
    } else {
      report.Usage.Unfollowed += folder.Bytes;
      // The bytes above count even when the collections are incomplete; only the list that offers
      // folders for removal is withheld.
      if (report.Complete) report.Unfollowed.push_back(folder);
    }
  }

  for (const auto& collection : followed.Collections) {
    CollectionUsage usage;
    usage.Id = collection.Collection.Id;
    usage.Label = collection.Collection.Label();
    // Kept per collection: "Team_A" and "team_a" in one collection count as one livery, but a
    // folder listed by two collections counts in both. The collections' bytes can therefore add up
    // to more than Usage.Followed.
    std::set<std::string> seen;
    for (const auto& name : collection.FolderNames) {
      std::string lowered = acc::FoldedName(name);
      if (!seen.insert(lowered).second) continue;
      ++usage.Liveries;
      if (auto it = ours.find(lowered); it != ours.end()) {
        ++usage.OnDisk;
        usage.Bytes += it->second->Bytes;
      }
    }
    report.Collections.push_back(std::move(usage));
  }
  return report;
}

// Gives one outcome per name, in the order asked; a refused or failed name does not stop the rest.
std::vector<FolderRemoval> RemoveUnfollowedFolders(const std::string& livery_folder,
                                                   const Followed& followed,
                                                   const std::vector<std::string>& names,
                                                   const FileCare& care) {
  std::vector<FolderRemoval> outcomes;
  FollowedNames followed_names(followed);
  for (const auto& name : names) {
    FolderRemoval& outcome = outcomes.emplace_back();
    outcome.FolderName = name;
    // Comes before the name is joined to the livery folder, so a name that is not plain never
    // becomes a path.
    if (auto plain = acc::CheckPlainName(name, "folder"); !plain) {
      outcome.Outcome = plain.error().message;
      continue;
    }
    // With collections missing, a name's absence from followed_names proves nothing, so every
    // plain name is refused.
    if (!followed.Complete) {
      outcome.Outcome = "Refused: not every followed collection is known; sync once and try again";
      continue;
    }
    if (followed_names.Has(name)) {
      outcome.Outcome = "Refused: a followed collection lists it";
      continue;
    }
    std::string path = acc::GetPathForFileName(livery_folder, name);
    // Looked up on disk now, since the folder may have changed since the page listed it.
    FolderKind kind = KindOfLiveryFolder(path);
    if (kind != FolderKind::kOurs) {
      outcome.Outcome = kind == FolderKind::kMissing ? "Refused: no such folder"
                        : kind == FolderKind::kLink  ? "Refused: a link, not a folder of Zandrel's"
                                                     : "Refused: not made by Zandrel";
      continue;
    }
    // On failure Removed keeps its default of false and the outcome carries the error.
    auto set_aside = SetAside(path, care);
    if (!set_aside) {
      outcome.Outcome = "Not removed: " + set_aside.error().message;
      continue;
    }
    outcome.Removed = true;
    outcome.Outcome =
        *set_aside == SetAsideOutcome::kTrashed ? std::string(platform::kMovedToTrash) : "Removed";
  }
  return outcomes;
}

}  // namespace zandrel::sync
