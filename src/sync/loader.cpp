#include "sync/loader.h"

#include <fmt/printf.h>

#include <unordered_map>
#include <vector>

namespace zandrel::sync {

namespace {

// A file record the service lists again unchanged stays the one already held, which the
// stored file states share: a run over thousands of liveries does not hold each twice.
void KeepKnownRecords(std::vector<api::SharedFile>& listed,
                      const std::vector<api::SharedFile>& known) {
  for (size_t i = 0; i < listed.size() && i < known.size(); ++i) {
    if (listed[i] == known[i]) listed[i] = known[i];
  }
}

}  // namespace

std::pair<SharedItems, bool> Loader::InitAllItems() {
  failed_.clear();
  followed_ = {};
  auto [collections, loaded] = LoadCollections();
  if (!loaded) {
    // A cancel leaves the list as it was; a failure leaves it as it was, no longer current.
    if (!pm_.GetCurrentProcess().Canceled) im_.ListFailed();
    return {{}, false};
  }
  auto [items, scanned] = LoadLiveries(collections);
  if (!scanned) return {{}, false};
  followed_.Complete = failed_.empty();
  if (followed_.Complete) {
    im_.Listed(items, UnixMillisNow());
  } else {
    im_.ListFailed();
  }
  return {std::move(items), true};
}

std::pair<std::vector<api::Collection>, bool> Loader::LoadCollections() {
  pm_.StartProcess("syncLiveries", "Loading followed collections…", 0);
  if (pm_.WasCancelled()) return {{}, false};
  auto collections = api_.GetFollowedCollections();
  if (!collections) {
    pm_.Errored(collections.error(), "Error while retrieving collection list.");
    return {{}, false};
  }
  pm_.Succeeded("Retrieved collection list.");
  return {std::move(*collections), true};
}

std::pair<SharedItems, bool> Loader::LoadLiveries(const std::vector<api::Collection>& collections) {
  // The run's items in the order first met; a livery listed again replaces its entry.
  SharedItems items;
  std::unordered_map<int64_t, size_t> index;
  pm_.StartProcess("syncLiveries", "Reading followed collections…",
                   static_cast<int64_t>(collections.size()));
  for (const auto& collection : collections) {
    if (pm_.WasCancelled()) return {std::move(items), false};
    pm_.UpdateMessage(fmt::sprintf("Reading collection %s…", collection.Label()));
    // A collection whose liveries cannot be fetched contributes none, and the run reports it
    // at its end: reading an unreadable answer as "no liveries" would say all is up to date.
    auto liveries = api_.GetLiveriesOfCollection(collection);
    if (!liveries) {
      std::string message =
          fmt::sprintf("Error while retrieving liveries of collection %s.", collection.Label());
      if (log_ != nullptr) log_->LogErrorf("%s %s", message, liveries.error().message);
      pm_.UpdateMessage(message);
      failed_.emplace_back(collection.Label(), liveries.error());
    } else {
      FollowedCollection& listed = followed_.Collections.emplace_back();
      listed.Collection = collection;
      for (auto& livery : *liveries) {
        listed.FolderNames.push_back(livery.FolderName);
        auto [item, known] = im_.GetItemForLivery(livery.Id);
        if (!known) {
          item = LiverySyncItem{};
          item.Id = livery.Id;
          item.Status = livery_status::kUnknown;
          item.StatusMessage = "Livery not yet evaluated";
        } else {
          KeepKnownRecords(livery.Files, item.Livery.Files);
          KeepKnownRecords(livery.CarFiles, item.Livery.CarFiles);
        }
        int64_t id = livery.Id;
        item.Livery = std::move(livery);
        SharedItem stored = im_.PutItem(std::move(item));
        auto [slot, added] = index.try_emplace(id, items.size());
        if (added) {
          items.push_back(std::move(stored));
        } else {
          items[slot->second] = std::move(stored);
        }
      }
    }
    pm_.Proceed();
  }
  pm_.Succeeded(fmt::sprintf("Collected %d items.", static_cast<int64_t>(items.size())));
  return {std::move(items), true};
}

std::optional<Loader::Failure> Loader::GetFailure() const {
  if (failed_.empty()) return std::nullopt;
  const auto& [label, error] = failed_.front();
  if (failed_.size() == 1) {
    return Failure{fmt::sprintf("Error while retrieving liveries of collection %s.", label), error};
  }
  return Failure{fmt::sprintf("Error while retrieving liveries of %d collections.",
                              static_cast<int64_t>(failed_.size())),
                 Error{fmt::sprintf("%s: %s", label, error.message)}};
}

}  // namespace zandrel::sync
