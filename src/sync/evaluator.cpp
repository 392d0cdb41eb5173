#include "sync/evaluator.h"

#include <fmt/printf.h>

#include <algorithm>

#include "acc/folders.h"
#include "platform/paths.h"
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

}  // namespace

LiverySyncItem Evaluator::ForeignFolder(LiverySyncItem item, const FileEvaluator& files) const {
  if (item.Status == livery_status::kUpdatePending && OverwritesOrRemoves(item)) {
    if (take_over_.Has(item.Id)) return item;
    item.Status = livery_status::kConflict;
    item.StatusMessage = fmt::sprintf(
        "The folder %s was not made by Zandrel; its differing files stay until you take it over",
        platform::NativePath(files.LiveryFolderOf(item)));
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
        platform::NativePath(files.LiveryFolderOf(item)));
  }
  return item;
}

bool Evaluator::ProcessItems(SharedItems& items) {
  pm_.StartProcess("SyncLiveries", "Evaluate liveries ...", static_cast<int64_t>(items.size()));
  FileEvaluator files = NewFileEvaluator(
      acc::NewAccFolders(settings_.ACCDocumentsFolder, settings_.LiveryFolder), cache_);
  StatusProcessor status = NewStatusProcessor(settings_);
  for (auto& entry : items) {
    if (pm_.WasCancelled()) return false;
    const std::string folder_name = entry->Livery.FolderName;
    pm_.UpdateMessage(fmt::sprintf("Evaluating %s ...", folder_name));
    LiverySyncItem item = files.EvalLiveryFiles(*entry);
    item = files.EvalCarFiles(std::move(item));
    item = status.ProcessItem(std::move(item));
    FolderKind kind = files.KindOfFolder(item);
    if (kind == FolderKind::kLink) {
      item = LinkedFolder(std::move(item), files);
    } else if (kind == FolderKind::kNotOurs) {
      item = ForeignFolder(std::move(item), files);
    } else if (kind == FolderKind::kOurs && item.Status == livery_status::kUnchanged &&
               files.MarkerOutdated(item)) {
      // A marker of an older readme is a change on disk that the next sync repairs.
      item.Status = livery_status::kUpdatePending;
      item.StatusMessage = "Changes detected";
    }
    entry = im_.PutItem(std::move(item));
    pm_.ProceedWithMessage(fmt::sprintf("Evaluated %s.", folder_name));
  }
  pm_.Succeeded("Evaluation complete.");
  return true;
}

}  // namespace zandrel::sync
