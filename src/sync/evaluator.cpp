#include "sync/evaluator.h"

#include <fmt/printf.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "acc/folders.h"
#include "files/hash_ahead.h"
#include "platform/cpus.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "sync/eval_processor.h"
#include "sync/status_processor.h"

namespace zandrel::sync {

namespace {

bool OverwritesOrRemoves(const LiverySyncItem& item) {
  return std::any_of(item.LiveryFiles.begin(), item.LiveryFiles.end(), [](const auto& file) {
    return file.Status == file_status::kUpdatePending ||
           file.Status == file_status::kRemovalPending;
  });
}

// Another livery of the run whose folder on disk is the same.
struct SameFolder {
  int64_t id = 0;
  std::string folder_name;
};

// For each item whose folder on disk is also another item's (acc::FoldedName), that other
// livery; nothing for the rest. Such liveries would be synced over each other on every run.
std::vector<std::optional<SameFolder>> SharedFolders(const SharedItems& items) {
  std::vector<std::optional<SameFolder>> other(items.size());
  std::unordered_map<std::string, std::vector<size_t>> folders;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& name = items[i]->Livery.FolderName;
    if (acc::CheckPlainName(name, "folder")) folders[acc::FoldedName(name)].push_back(i);
  }
  for (const auto& [folded, same] : folders) {
    if (same.size() < 2) continue;
    for (size_t i : same) {
      const api::Livery& livery = items[same[i == same[0] ? 1 : 0]]->Livery;
      other[i] = SameFolder{livery.Id, livery.FolderName};
    }
  }
  return other;
}

// A take-over sets the folder's differing files aside into the trash; where the trash cannot
// take one of them, nothing in the folder may change.
Expected<void> TrashTakesDifferingFiles(const LiverySyncItem& item) {
  for (const auto& file : item.LiveryFiles) {
    bool differs =
        file.Status == file_status::kUpdatePending || file.Status == file_status::kRemovalPending;
    if (!differs || file.LocalFilePath.empty()) continue;
    auto ready = platform::ReadyTrashFor(platform::FsPath(file.LocalFilePath));
    if (!ready) return std::unexpected(ready.error());
  }
  return {};
}

}  // namespace

LiverySyncItem Evaluator::ForeignFolder(LiverySyncItem item, const FileEvaluator& files) const {
  if (item.Status == livery_status::kUpdatePending && OverwritesOrRemoves(item)) {
    if (!take_over_.Has(item.Id)) {
      item.Status = livery_status::kConflict;
      item.StatusMessage = fmt::sprintf(
          "The folder %s was not made by Zandrel; its differing files stay until you take it over",
          platform::DisplayPath(files.LiveryFolderOf(item)));
      return item;
    }
    auto trash = TrashTakesDifferingFiles(item);
    if (trash) return item;
    item.Status = livery_status::kConflict;
    item.StatusMessage = fmt::sprintf(
        "The folder %s was not made by Zandrel and was not taken over: %s cannot take its "
        "differing files (%s)",
        platform::DisplayPath(files.LiveryFolderOf(item)), platform::kTheTrash,
        trash.error().message);
    return item;
  } else if (item.Status == livery_status::kUnchanged) {
    // Its files already are what the service lists: the sync only writes the marker.
    item.Status = livery_status::kUpdatePending;
    item.StatusMessage = "Changes detected";
  }
  return item;
}

LiverySyncItem Evaluator::LinkedFolder(LiverySyncItem item, const FileEvaluator& files) const {
  // A failure or a skip says more; anything the sync would do is refused, whatever the user
  // takes over.
  if (item.Status == livery_status::kNew || item.Status == livery_status::kUpdatePending ||
      item.Status == livery_status::kUnchanged) {
    item.Status = livery_status::kConflict;
    item.StatusMessage = fmt::sprintf(
        "The folder %s is a link; Zandrel never syncs through a link and cannot take it over",
        platform::DisplayPath(files.LiveryFolderOf(item)));
  }
  return item;
}

bool Evaluator::ProcessItems(SharedItems& items) {
  pm_.StartProcess("SyncLiveries", "Checking liveries…", static_cast<int64_t>(items.size()));
  // A cancel also stops the hashing of a big file.
  FileEvaluator files =
      NewFileEvaluator(acc::NewAccFolders(settings_.ACCDocumentsFolder, settings_.LiveryFolder),
                       cache_, [this] { return pm_.WasCancelled(); });
  // The livery files are hashed on every usable core, reading ahead into the files of the
  // liveries that follow while the items are evaluated and stored one by one, in order. The
  // threads only look at a cancel: this thread takes it where a one-by-one run would.
  size_t given = 0;
  files::HashAhead hashes(
      [&]() -> std::optional<std::vector<std::string>> {
        if (given == items.size()) return std::nullopt;
        return files.LiveryPathsToHash(*items[given++]);
      },
      [this] { return pm_.CancelPending(); },
      {.threads = platform::UsableCpuCount(), .cache = cache_});
  files.HashWith(&hashes);
  StatusProcessor status = NewStatusProcessor(settings_);
  std::vector<std::optional<SameFolder>> same_folder = SharedFolders(items);
  for (size_t i = 0; i < items.size(); ++i) {
    SharedItem& entry = items[i];
    if (pm_.WasCancelled()) return false;
    const std::string folder_name = entry->Livery.FolderName;
    pm_.UpdateMessage(fmt::sprintf("Checking %s…", folder_name));
    hashes.StartGroup(i);
    // The livery's folder is looked at once, for its files and its marker alike.
    FileEvaluator::FolderLook look = files.LookAtFolder(*entry);
    LiverySyncItem item = files.EvalLiveryFiles(*entry, &look);
    item = files.EvalCarFiles(std::move(item));
    // An evaluation cut short is not stored: the livery keeps its last status.
    if (pm_.WasCancelled()) return false;
    item = status.ProcessItem(std::move(item));
    FileEvaluator::FolderState folder = files.StateOfFolder(item, &look);
    FolderKind kind = folder.Kind;
    if (const auto& other = same_folder[i]) {
      // The service's data conflict: neither livery is synced into the folder both name.
      item.Status = livery_status::kFailed;
      item.StatusMessage = fmt::sprintf(
          "The service also lists livery %d with the folder \"%s\", the same folder on disk; "
          "neither is synced",
          other->id, other->folder_name);
    } else if (kind == FolderKind::kLink) {
      item = LinkedFolder(std::move(item), files);
    } else if (kind == FolderKind::kNotOurs) {
      item = ForeignFolder(std::move(item), files);
    } else if (kind == FolderKind::kOurs && item.Status == livery_status::kUnchanged &&
               folder.MarkerOutdated) {
      // A marker of an older readme is a change on disk that the next sync repairs.
      item.Status = livery_status::kUpdatePending;
      item.StatusMessage = "Changes detected";
    }
    KeepLastFailure(item, *entry);
    entry = im_.PutItem(std::move(item));
    pm_.ProceedWithMessage(fmt::sprintf("Evaluated %s.", folder_name));
  }
  pm_.Succeeded("Evaluation complete.");
  return true;
}

}  // namespace zandrel::sync
