#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging.h"
#include "core/settings.h"
#include "files/checksum_cache.h"
#include "sync/library.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// How the liveries of a run ended: brought in step, failed (in the evaluation or while being
// written), or left alone as folders not made by this program.
struct RunTally {
  int64_t updated = 0;
  int64_t failed = 0;
  int64_t left_alone = 0;

  // "Sync finished: 3 updated, 1 failed, 1 left alone"; counts of none are left out but for
  // the updated ones.
  std::string Text() const;
};

// The last stage of a run: writes the liveries that the evaluation found new or changed.
class Syncer {
 public:
  // The files that a livery `take_over` names replaces or removes go to the trash whatever
  // the settings say. Files downloaded whole are remembered in `cache` when one is given.
  Syncer(settings::Values settings, log::Logger& log, ProcessManager& pm, ItemManager& im,
         TakeOver take_over = {}, files::ChecksumCache* cache = nullptr)
      : settings_(std::move(settings)),
        log_(log),
        pm_(pm),
        im_(im),
        take_over_(std::move(take_over)),
        cache_(cache) {}

  // True when the stage ended normally (also with nothing to do), false when cancelled. A run
  // with failed liveries or folders left alone ends with the counts ("Sync finished: ...") and
  // the number of those liveries as the record's problems instead of "Sync complete.". Each
  // entry is let go once its livery is done, so a caller that hands its list over (moves it)
  // never holds a livery twice.
  bool ProcessItems(SharedItems items);

 private:
  settings::Values settings_;
  log::Logger& log_;
  ProcessManager& pm_;
  ItemManager& im_;
  TakeOver take_over_;
  files::ChecksumCache* cache_;

  void Finish(const RunTally& tally, std::string_view all_well);
};

inline Syncer NewSyncer(settings::Values settings, log::Logger& log, ProcessManager& pm,
                        ItemManager& im, TakeOver take_over = {},
                        files::ChecksumCache* cache = nullptr) {
  return Syncer(std::move(settings), log, pm, im, std::move(take_over), cache);
}

// The items in status "New" or "UpdatePending", in their order.
SharedItems FilterRelevantForSync(SharedItems items);

}  // namespace zandrel::sync
