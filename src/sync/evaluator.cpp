#include "sync/evaluator.h"

#include <fmt/printf.h>

#include "acc/folders.h"
#include "sync/eval_processor.h"
#include "sync/status_processor.h"

namespace zandrel::sync {

bool Evaluator::ProcessItems(std::vector<LiverySyncItem>& items) {
  pm_.StartProcess("SyncLiveries", "Evaluate liveries ...", static_cast<int64_t>(items.size()));
  FileEvaluator files = NewFileEvaluator(
      acc::NewAccFolders(settings_.ACCDocumentsFolder, settings_.LiveryFolder), cache_);
  StatusProcessor status = NewStatusProcessor(settings_);
  for (auto& entry : items) {
    if (pm_.WasCancelled()) return false;
    const std::string folder_name = entry.Livery.FolderName;
    pm_.UpdateMessage(fmt::sprintf("Evaluating %s ...", folder_name));
    LiverySyncItem item = files.EvalLiveryFiles(entry);
    item = files.EvalCarFiles(std::move(item));
    item = status.ProcessItem(std::move(item));
    // A damaged marker file is a change on disk that the next sync repairs.
    if (item.Status == livery_status::kUnchanged && files.MarkerOutdated(item)) {
      item.Status = livery_status::kUpdatePending;
      item.StatusMessage = "Changes detected";
    }
    entry = im_.UpdateItem(std::move(item));
    pm_.ProceedWithMessage(fmt::sprintf("Evaluated %s.", folder_name));
  }
  pm_.Succeeded("Evaluation complete.");
  return true;
}

}  // namespace zandrel::sync
