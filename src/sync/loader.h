#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/endpoints.h"
#include "api/records.h"
#include "core/error.h"
#include "core/logging.h"
#include "sync/library.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// The first stage of a run: fetches the followed collections and their liveries and stores one
// item per livery.
class Loader {
 public:
  // Failures to load a collection's liveries are logged to `log` when one is given.
  Loader(ProcessManager& pm, const api::Endpoints& api, ItemManager& im, log::Logger* log = nullptr)
      : pm_(pm), api_(api), im_(im), log_(log) {}

  // The run's items, each livery once; false when the collection list could not be fetched or
  // the run was cancelled (items stored until then stay in the store). A collection whose
  // liveries could not be loaded (no answer, an error status, an answer that is not a list of
  // liveries) adds no items, is logged, and is remembered for GetFailure(); the other
  // collections still load.
  std::pair<SharedItems, bool> InitAllItems();

  // What the run reports at its end when some collection could not be loaded: a message for
  // the progress record and the first such error. None of that collection's liveries is in the
  // run, so nothing of it on disk is evaluated, written or removed.
  struct Failure {
    std::string message;
    Error error;
  };
  std::optional<Failure> GetFailure() const;

  // The collections that the last InitAllItems found followed, with the folders of their
  // liveries; complete only when it loaded them all.
  const Followed& followed() const { return followed_; }

 private:
  std::pair<std::vector<api::Collection>, bool> LoadCollections();
  std::pair<SharedItems, bool> LoadLiveries(const std::vector<api::Collection>& collections);

  ProcessManager& pm_;
  const api::Endpoints& api_;
  ItemManager& im_;
  log::Logger* log_;
  Followed followed_;
  std::vector<std::pair<std::string, Error>> failed_;  // label and error of each collection
};

inline Loader NewLoader(ProcessManager& pm, const api::Endpoints& api, ItemManager& im,
                        log::Logger* log = nullptr) {
  return Loader(pm, api, im, log);
}

}  // namespace zandrel::sync
