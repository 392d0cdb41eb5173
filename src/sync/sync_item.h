#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/records.h"
#include "core/context.h"
#include "core/json_util.h"
#include "sync/file_sync_item.h"

namespace zandrel::sync {

// The status of one livery.
using LiveryStatus = std::string;

namespace livery_status {
inline constexpr char kUnknown[] = "Unknown";
inline constexpr char kNew[] = "New";
inline constexpr char kUnchanged[] = "Unchanged";
inline constexpr char kUpdatePending[] = "UpdatePending";
inline constexpr char kSkipped[] = "Skipped";
inline constexpr char kFailed[] = "Failed";
inline constexpr char kCreated[] = "Created";
inline constexpr char kUpdated[] = "Updated";
// The livery's folder was not made by this program and the sync would overwrite or remove
// files in it; nothing is touched there until the user takes it over.
inline constexpr char kConflict[] = "Conflict";
}  // namespace livery_status

// One followed livery with its status and the states of its files.
struct LiverySyncItem {
  int64_t Id = 0;  // equal to Livery.Id
  api::Livery Livery;
  LiveryStatus Status;
  std::string StatusMessage;
  std::vector<FileSyncItem> LiveryFiles;  // in the order of Livery.Files
  std::vector<FileSyncItem> CarFiles;     // in the order of Livery.CarFiles
  // The last sync that failed for this livery, kept while the livery is still to be synced, so
  // that a later comparison (a reload of the page, a run without downloads) does not make the
  // failure disappear: its message and when it happened (Unix time in milliseconds). Sent as
  // "LastFailure": {"Message", "At"}, only when set; each file keeps its own reason.
  std::string LastFailure;
  int64_t LastFailureAt = 0;

  // The first livery file named exactly `name`, else an "empty" record with that name.
  FileSyncItem GetLiveryFileForName(std::string_view name) const;

  bool operator==(const LiverySyncItem&) const = default;
};

// The time of the records' time stamps: Unix time in milliseconds.
int64_t UnixMillisNow();

// Records the outcome of a sync of the item at `now_ms`: a failed one becomes its last failure,
// with the reason of each file that could not be written; a successful one clears them.
void RecordSyncOutcome(LiverySyncItem& item, int64_t now_ms);

// Carries the last failure of `before` (the livery's previous record) into its new comparison
// `item` while the livery is still to be synced (new, pending or failed), and for each file
// still to be written; drops it once the livery or the file is in step.
void KeepLastFailure(LiverySyncItem& item, const LiverySyncItem& before);

// An item as the store holds it: never changed once stored, shared by every reader of it. A
// run's list of liveries holds these, so a library of thousands is in memory once.
using SharedItem = std::shared_ptr<const LiverySyncItem>;
using SharedItems = std::vector<SharedItem>;

// Lists without entries are written as null.
void to_json(Json& j, const LiverySyncItem& v);
void from_json(const Json& j, LiverySyncItem& v);

// What a card of the livery list shows of an item, under the keys of the full record: the
// id, status and message, the livery's folder name, title, change time, medium preview and
// author, and each car file's name, status and message. A list of thousands of items is a fraction
// of the full records' size; the detail fetches the full item by its id.
Json CardJson(const LiverySyncItem& item);

// The page's list filter.
struct ItemFilter {
  std::string Name;  // search text in the folder name; empty: no text filter
  std::map<LiveryStatus, bool> StatusDisabled;  // true hides the status

  // Whether the item passes the filter.
  bool Keep(const LiverySyncItem& item) const;

  bool operator==(const ItemFilter&) const = default;
};

void to_json(Json& j, const ItemFilter& v);
void from_json(const Json& j, ItemFilter& v);

// How current the store's list is: when a load last listed every followed collection (Unix time
// in milliseconds, 0 before one), and whether a load failed since. While it is stale, the list
// and its statuses are those of that last complete load.
struct ListState {
  int64_t ListedAt = 0;
  bool Stale = false;

  bool operator==(const ListState&) const = default;
};

void to_json(Json& j, const ListState& v);
void from_json(const Json& j, ListState& v);

// The store of sync items for the life of the application, one per livery id. Every read hands
// out a copy; a change takes effect when the changed copy is stored again with UpdateItem,
// which announces it. Safe to use from any thread.
class ItemManager {
 public:
  explicit ItemManager(core::Context* ctx);

  int64_t GetItemsCount() const;
  // Items per status, only statuses that occur; keys in ascending byte order.
  std::map<LiveryStatus, int64_t> GetStatusMap() const;
  // Remembers the filter for the events of UpdateItem and returns the items that pass it,
  // largest livery id first.
  std::vector<LiverySyncItem> GetItemsFiltered(const ItemFilter& filter);
  // `limit` items that pass the filter from position `offset` on, written as cards (CardJson)
  // without copying the items, and how many pass it in all: {"total": n, "cards": [...]}. A
  // page builds only the cards in sight of a large library, and the count tells it how tall
  // the whole list is.
  Json GetItemCardPage(const ItemFilter& filter, int64_t limit, int64_t offset = 0);
  std::pair<LiverySyncItem, bool> GetItemForLivery(int64_t livery_id) const;
  std::pair<LiverySyncItem, bool> GetItemForLiveryFolderName(std::string_view folder_name) const;
  // Stores the item under its Livery.Id and emits "GetItemsFiltered:update" (when the last
  // filter keeps the new or the replaced item) and "liverySyncItem:put".
  LiverySyncItem UpdateItem(LiverySyncItem item);
  // UpdateItem that hands back the stored item itself rather than a copy of it.
  SharedItem PutItem(LiverySyncItem item);
  // The first car file named exactly `name` (never an empty name) and the item holding it.
  std::tuple<FileSyncItem, LiverySyncItem, bool> GetCarFile(std::string_view name) const;
  // Replaces the first car file of the same name and stores its item with UpdateItem.
  std::pair<LiverySyncItem, bool> UpdateCarFile(const FileSyncItem& file);
  // Emits "garage:update".
  void UpdateGarage();
  // A load listed every followed collection (`listed`, at `now_ms`): the items of liveries it
  // did not list (a collection no longer followed, a livery withdrawn) leave the store, and the
  // list is current. Emits "GetItemsFiltered:update" (without an item) when items left, and
  // "itemList:state" when the state changed.
  void Listed(const SharedItems& listed, int64_t now_ms);
  // A load could not list every followed collection: the items stay as they were, and the list
  // is stale until the next complete load. Emits "itemList:state" when the state changed.
  void ListFailed();
  ListState GetListState() const;
  // Every stored item, in no particular order; no copy of an item is made.
  SharedItems Snapshot() const;

 private:
  using ItemPtr = SharedItem;
  // Remembers the filter and returns the items that pass it, largest livery id first.
  std::vector<ItemPtr> Matches(const ItemFilter& filter);
  std::shared_ptr<const ItemFilter> LastFilter() const;
  void SetListState(const ListState& state);

  core::Context* ctx_;
  mutable std::shared_mutex items_mutex_;
  std::unordered_map<int64_t, ItemPtr> items_;
  std::atomic<int64_t> count_{0};
  mutable std::mutex filter_mutex_;
  std::shared_ptr<const ItemFilter> last_filter_;
  mutable std::mutex list_state_mutex_;
  ListState list_state_;
};

std::unique_ptr<ItemManager> NewItemManager(core::Context* ctx);

}  // namespace zandrel::sync
