#pragma once

#include <vector>

#include "core/logging.h"
#include "core/settings.h"
#include "sync/library.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// The last stage of a run: writes the liveries that the evaluation found new or changed.
class Syncer {
 public:
  // The files that a livery `take_over` names replaces or removes go to the trash whatever
  // the settings say.
  Syncer(settings::Values settings, log::Logger& log, ProcessManager& pm, ItemManager& im,
         TakeOver take_over = {})
      : settings_(std::move(settings)),
        log_(log),
        pm_(pm),
        im_(im),
        take_over_(std::move(take_over)) {}

  // True when the stage ended normally (also with nothing to do), false when cancelled. Each
  // entry is let go once its livery is done, so a caller that hands its list over (moves it)
  // never holds a livery twice.
  bool ProcessItems(SharedItems items);

 private:
  settings::Values settings_;
  log::Logger& log_;
  ProcessManager& pm_;
  ItemManager& im_;
  TakeOver take_over_;
};

inline Syncer NewSyncer(settings::Values settings, log::Logger& log, ProcessManager& pm,
                        ItemManager& im, TakeOver take_over = {}) {
  return Syncer(std::move(settings), log, pm, im, std::move(take_over));
}

// The items in status "New" or "UpdatePending", in their order.
SharedItems FilterRelevantForSync(SharedItems items);

}  // namespace zandrel::sync
