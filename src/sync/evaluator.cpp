#include "sync/evaluator.h"

#include <fmt/printf.h>

#include <algorithm>

#include "acc/folders.h"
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
          platform::NativePath(files.LiveryFolderOf(item)));
      return item;
    }
    auto trash = TrashTakesDifferingFiles(item);
    if (trash) return item;
    item.Status = livery_status::kConflict;
    item.StatusMessage = fmt::sprintf(
        "The folder %s was not made by Zandrel and was not taken over: the trash cannot take "
        "its differing files (%s)",
        platform::NativePath(files.LiveryFolderOf(item)), trash.error().message);
    return item;
  } else if (item.Status == livery_status::kUnchanged) {
    // Its files already are what the service lists: the sync only writes the marker.
    item.Status = livery_status::kUpdatePending;
    item.StatusMessage = "Changes detected";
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
    if (files.FolderNotOurs(item)) {
      item = ForeignFolder(std::move(item), files);
    } else if (item.Status == livery_status::kUnchanged && files.MarkerOutdated(item)) {
      // A damaged marker file is a change on disk that the next sync repairs.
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
