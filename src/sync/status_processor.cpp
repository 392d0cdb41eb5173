/*
 * Folds the statuses of a livery's files into one status and message for the whole livery.
 * ProcessItem stores what GetLiveryStatus decides; that asks the DDS-only rule first and looks at
 * the files only when the rule does not skip the livery.
 */
#include "sync/status_processor.h"

#include <fmt/printf.h>

namespace zandrel::sync {

namespace {

// A file the item does not list counts as not offered too: GetLiveryFileForName returns it with
// the status empty.
bool NotOffered(const FileSyncItem& file) {
  return file.Status == file_status::kEmpty || file.Status == file_status::kRemovalPending;
}

}  // namespace

bool ShallSkip(const FileSyncItem& dds, const FileSyncItem& png) {
  return NotOffered(dds) && !NotOffered(png);
}

std::pair<bool, std::string> StatusProcessor::ShallSkip(const LiverySyncItem& item) const {
  if (!settings_.DDSOnly) return {false, ""};
  if (sync::ShallSkip(item.GetLiveryFileForName("decals_1.dds"),
                      item.GetLiveryFileForName("decals.png"))) {
    return {true, "Missing decals_1.dds"};
  }
  if (sync::ShallSkip(item.GetLiveryFileForName("sponsors_1.dds"),
                      item.GetLiveryFileForName("sponsors.png"))) {
    return {true, "Missing sponsors_1.dds"};
  }
  return {false, ""};
}

std::pair<LiveryStatus, std::string> StatusProcessor::GetLiveryStatus(
    const LiverySyncItem& item) const {
  if (auto [skip, message] = ShallSkip(item); skip) return {livery_status::kSkipped, message};
  bool has_new = false, has_unchanged = false, has_changes = false;
  // The first failed file decides at once, whatever the others say.
  for (const auto& file : item.LiveryFiles) {
    if (file.Status == file_status::kFailed) {
      return {livery_status::kFailed, fmt::sprintf("Failed evaluating %s", file.Name)};
    }
    if (file.Status == file_status::kNew) has_new = true;
    if (file.Status == file_status::kUnchanged) has_unchanged = true;
    if (file.Status == file_status::kUpdatePending || file.Status == file_status::kRemovalPending) {
      has_changes = true;
    }
  }
  // Order matters: new and unchanged files together mean an update, new files alone a new livery,
  // and no files at all unchanged.
  if (has_changes) return {livery_status::kUpdatePending, "Changes detected"};
  if (!has_new) return {livery_status::kUnchanged, "No changes"};
  if (!has_unchanged) return {livery_status::kNew, "New livery"};
  return {livery_status::kUpdatePending, "Changes detected"};
}

LiverySyncItem StatusProcessor::ProcessItem(LiverySyncItem item) const {
  std::tie(item.Status, item.StatusMessage) = GetLiveryStatus(item);
  return item;
}

}  // namespace zandrel::sync
