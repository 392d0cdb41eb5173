#pragma once

#include <vector>

#include "core/settings.h"
#include "files/checksum_cache.h"
#include "sync/eval_processor.h"
#include "sync/library.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// The second stage of a run: compares every item with the disk and stores the result.
class Evaluator {
 public:
  // With a checksum cache, files unchanged since they were last hashed are not read again.
  // A livery folder that this program did not make (it holds no marker of ours) is adopted
  // when the sync would only add files to it; when the sync would overwrite or remove a file
  // in it, the livery is a "Conflict" that no run touches, unless `take_over` names it. A
  // livery folder that is a link is a "Conflict" that nothing takes over.
  Evaluator(settings::Values settings, ProcessManager& pm, ItemManager& im,
            files::ChecksumCache* cache = nullptr, TakeOver take_over = {})
      : settings_(std::move(settings)),
        pm_(pm),
        im_(im),
        cache_(cache),
        take_over_(std::move(take_over)) {}

  // Evaluates the items in order, replacing each entry by its evaluated item; false when the
  // run was cancelled before all were done.
  bool ProcessItems(SharedItems& items);

 private:
  // A livery whose folder this program did not make: a conflict, adopted, or taken over.
  LiverySyncItem ForeignFolder(LiverySyncItem item, const FileEvaluator& files) const;
  // A livery whose folder is a link: left alone.
  LiverySyncItem LinkedFolder(LiverySyncItem item, const FileEvaluator& files) const;

  settings::Values settings_;
  ProcessManager& pm_;
  ItemManager& im_;
  files::ChecksumCache* cache_;
  TakeOver take_over_;
};

}  // namespace zandrel::sync
