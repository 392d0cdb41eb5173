#pragma once

#include <vector>

#include "core/settings.h"
#include "files/checksum_cache.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// The second stage of a run: compares every item with the disk and stores the result.
class Evaluator {
 public:
  // With a checksum cache, files unchanged since they were last hashed are not read again.
  Evaluator(settings::Values settings, ProcessManager& pm, ItemManager& im,
            files::ChecksumCache* cache = nullptr)
      : settings_(std::move(settings)), pm_(pm), im_(im), cache_(cache) {}

  // Evaluates the items in order, replacing each entry by its evaluated item; false when the
  // run was cancelled before all were done.
  bool ProcessItems(std::vector<LiverySyncItem>& items);

 private:
  settings::Values settings_;
  ProcessManager& pm_;
  ItemManager& im_;
  files::ChecksumCache* cache_;
};

}  // namespace zandrel::sync
