#pragma once

#include <utility>
#include <vector>

#include "api/endpoints.h"
#include "api/records.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// The first stage of a run: fetches the followed collections and their liveries and stores one
// item per livery.
class Loader {
 public:
  Loader(ProcessManager& pm, const api::Endpoints& api, ItemManager& im)
      : pm_(pm), api_(api), im_(im) {}

  // The run's items, each livery once; false when the collection list could not be fetched or
  // the run was cancelled (items stored until then stay in the store).
  std::pair<std::vector<LiverySyncItem>, bool> InitAllItems();

 private:
  std::pair<std::vector<api::Collection>, bool> LoadCollections();
  std::pair<std::vector<LiverySyncItem>, bool> LoadLiveries(
      const std::vector<api::Collection>& collections);

  ProcessManager& pm_;
  const api::Endpoints& api_;
  ItemManager& im_;
};

inline Loader NewLoader(ProcessManager& pm, const api::Endpoints& api, ItemManager& im) {
  return Loader(pm, api, im);
}

}  // namespace zandrel::sync
