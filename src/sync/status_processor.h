#pragma once

#include <string>
#include <utility>

#include "core/settings.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// Derives a livery's status from the statuses of its livery files, after the DDS-only rule.
class StatusProcessor {
 public:
  explicit StatusProcessor(settings::Values settings) : settings_(std::move(settings)) {}

  LiverySyncItem ProcessItem(LiverySyncItem item) const;
  std::pair<LiveryStatus, std::string> GetLiveryStatus(const LiverySyncItem& item) const;
  // With DDSOnly on: skipped when a DDS texture is not offered while its PNG is.
  std::pair<bool, std::string> ShallSkip(const LiverySyncItem& item) const;

 private:
  settings::Values settings_;
};

inline StatusProcessor NewStatusProcessor(settings::Values settings) {
  return StatusProcessor(std::move(settings));
}

// True when the DDS file is not offered ("empty" or "removal_pending") and the PNG file of the
// same kind is.
bool ShallSkip(const FileSyncItem& dds, const FileSyncItem& png);

}  // namespace zandrel::sync
