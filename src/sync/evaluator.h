#pragma once

#include <vector>

#include "core/settings.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// The second stage of a run: compares every item with the disk and stores the result.
class Evaluator {
 public:
  Evaluator(settings::Values settings, ProcessManager& pm, ItemManager& im)
      : settings_(std::move(settings)), pm_(pm), im_(im) {}

  // Evaluates the items in order, replacing each entry by its evaluated item; false when the
  // run was cancelled before all were done.
  bool ProcessItems(std::vector<LiverySyncItem>& items);

 private:
  settings::Values settings_;
  ProcessManager& pm_;
  ItemManager& im_;
};

}  // namespace zandrel::sync
