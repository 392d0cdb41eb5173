#include "sync/syncer.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "acc/folders.h"
#include "sync/sync_processors.h"

namespace zandrel::sync {

namespace {

// Liveries synced at once. More than there are downloads in flight, so that the queue of
// downloads stays full while liveries make their folders and markers.
constexpr size_t kLiveriesInFlight = 2 * files::kMaxParallelDownloads;

}  // namespace

SharedItems FilterRelevantForSync(SharedItems items) {
  std::erase_if(items, [](const SharedItem& item) {
    return item->Status != livery_status::kNew && item->Status != livery_status::kUpdatePending;
  });
  return items;
}

std::string RunTally::Text() const {
  std::string text = fmt::format("Sync finished: {} updated", updated);
  if (failed > 0) text += fmt::format(", {} failed", failed);
  if (left_alone > 0) text += fmt::format(", {} left alone", left_alone);
  return text;
}

void Syncer::Finish(const RunTally& tally, std::string_view all_well) {
  int64_t problems = tally.failed + tally.left_alone;
  if (problems == 0) {
    pm_.Succeeded(all_well);
  } else {
    pm_.Succeeded(tally.Text(), problems);
  }
}

bool Syncer::ProcessItems(SharedItems items) {
  if (pm_.WasCancelled()) return false;
  RunTally tally;
  for (const auto& item : items) {
    if (item->Status == livery_status::kFailed) ++tally.failed;
    if (item->Status == livery_status::kConflict) ++tally.left_alone;
  }
  SharedItems relevant = FilterRelevantForSync(std::move(items));
  if (relevant.empty()) {
    log_.LogInfof("No items to sync.");
    Finish(tally, "All items already up to date.");
    return true;
  }
  pm_.StartProcess("SyncLiveries", "Syncing liveries…", static_cast<int64_t>(relevant.size()));
  acc::Folders folders = acc::NewAccFolders(settings_.ACCDocumentsFolder, settings_.LiveryFolder);
  FolderProcessor folder = NewFolderProcessor(folders, log_);
  // A cancel stops the downloads in flight instead of waiting for the livery to end.
  DownloadFileProcessor download =
      NewDownloadFileProcessor({.cancelled = [this] { return pm_.WasCancelled(); }}, cache_);
  ZandrelTxtProcessor marker = NewZandrelTxtProcessor(folders, log_);
  std::mutex tally_mutex;
  std::atomic<size_t> next{0};
  std::atomic<bool> cancelled{false};
  // Each livery goes through its own steps in order (folder, files, marker, outcome), but
  // several liveries go at once: the next livery's files queue up while the last file of the
  // one before is still coming, and a slow livery holds up only itself.
  auto sync_liveries = [&] {
    for (;;) {
      size_t index = next++;
      if (index >= relevant.size() || cancelled) return;
      if (pm_.WasCancelled()) {
        cancelled = true;
        return;
      }
      SharedItem entry = std::move(relevant[index]);
      const std::string folder_name = entry->Livery.FolderName;
      log_.LogInfof("Processing %s", folder_name);
      pm_.UpdateMessage(fmt::sprintf("Syncing %s…", folder_name));
      LiverySyncItem item = folder.ProcessItem(*entry);
      // The run's own entry is not needed any more; the store holds the livery from here on.
      entry.reset();
      if (item.Status == livery_status::kFailed) {
        // No folder, or one that is not marked as ours: nothing is written into it.
        {
          std::lock_guard lock(tally_mutex);
          ++tally.failed;
        }
        RecordSyncOutcome(item, UnixMillisNow());
        im_.UpdateItem(std::move(item));
        pm_.ProceedWithMessage(fmt::sprintf("Processed %s.", folder_name));
        continue;
      }
      bool to_trash = settings_.UseTrash || take_over_.Has(item.Id);
      item = download.ProcessItem(std::move(item), FileCare{to_trash});
      if (DownloadFileProcessor::Unfinished(item)) {
        // The livery keeps its status, as every livery the cancelled run did not reach.
        im_.UpdateItem(std::move(item));
        cancelled = true;
        return;
      }
      item = marker.ProcessItem(std::move(item));
      {
        std::lock_guard lock(tally_mutex);
        ++(item.Status == livery_status::kFailed ? tally.failed : tally.updated);
      }
      RecordSyncOutcome(item, UnixMillisNow());
      im_.UpdateItem(std::move(item));
      pm_.ProceedWithMessage(fmt::sprintf("Processed %s.", folder_name));
    }
  };
  size_t helpers = std::min(kLiveriesInFlight, relevant.size()) - 1;
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(sync_liveries);
  sync_liveries();
  for (auto& thread : threads) thread.join();
  if (cancelled) return false;
  Finish(tally, "Sync complete.");
  return true;
}

}  // namespace zandrel::sync
