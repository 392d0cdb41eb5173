/*
 * Holds the livery records that sync runs and the page share, along with their JSON forms and the
 * bookkeeping of failed syncs. A stored item is immutable and reached through a shared pointer:
 * PutItem swaps the pointer in the map, while list reads take a Snapshot of the pointers and
 * filter, sort or search it with no lock held. Matches also remembers its filter, and PutItem
 * consults that filter to decide whether a change concerns the list in view. Items, filter and
 * list state each have their own mutex, and events go out only after these are released.
 */
#include "sync/sync_item.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "platform/text.h"

namespace zandrel::sync {

namespace {

Json ListOrNull(const std::vector<FileSyncItem>& list) {
  if (list.empty()) return nullptr;
  return Json(list);
}

// Decides which files keep their old failure reason in KeepLastFailure. A pending removal counts
// as well, since the sync still has to change the disk for it.
bool StillToWrite(const FileSyncItem& file) {
  return file.Status == file_status::kNew || file.Status == file_status::kUpdatePending ||
         file.Status == file_status::kRemovalPending;
}

}  // namespace

FileSyncItem LiverySyncItem::GetLiveryFileForName(std::string_view name) const {
  for (const auto& file : LiveryFiles) {
    if (file.Name == name) return file;
  }
  // A name that is not listed yields a record rather than an error, so callers test Status. By
  // status, such a file looks the same as one that is listed as empty.
  FileSyncItem missing;
  missing.Name = name;
  missing.Status = file_status::kEmpty;
  missing.StatusMessage = "No file info";
  return missing;
}

// This is wall-clock time, which can jump when the system clock is set, so it suits time stamps
// but not measuring durations.
int64_t UnixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Call this once the item's and its files' statuses and messages are final, because the reasons
// are copied from them. Files that did not fail lose their old reason even when the livery as a
// whole failed.
void RecordSyncOutcome(LiverySyncItem& item, int64_t now_ms) {
  const bool failed = item.Status == livery_status::kFailed;
  item.LastFailure = failed ? item.StatusMessage : std::string();
  item.LastFailureAt = failed ? now_ms : 0;
  for (auto& file : item.LiveryFiles) {
    file.LastFailure = file.Status == file_status::kFailed ? file.StatusMessage : std::string();
  }
}

void KeepLastFailure(LiverySyncItem& item, const LiverySyncItem& before) {
  const bool to_sync = item.Status == livery_status::kNew ||
                       item.Status == livery_status::kUpdatePending ||
                       item.Status == livery_status::kFailed;
  if (!to_sync || before.LastFailure.empty()) {
    item.LastFailure.clear();
    item.LastFailureAt = 0;
    for (auto& file : item.LiveryFiles) file.LastFailure.clear();
    return;
  }
  item.LastFailure = before.LastFailure;
  item.LastFailureAt = before.LastFailureAt;
  for (auto& file : item.LiveryFiles) {
    // Cleared first, so that a file that is in step, or that the previous record did not have,
    // ends up without a reason.
    file.LastFailure.clear();
    if (!StillToWrite(file)) continue;
    // Files are matched by name and not by index, since the livery's file list may differ between
    // two loads.
    for (const auto& old : before.LiveryFiles) {
      if (old.Name == file.Name) {
        file.LastFailure = old.LastFailure;
        break;
      }
    }
  }
}

void to_json(Json& j, const LiverySyncItem& v) {
  j = Json{{"Id", v.Id},
           {"Livery", v.Livery},
           {"Status", v.Status},
           {"StatusMessage", v.StatusMessage},
           {"LiveryFiles", ListOrNull(v.LiveryFiles)},
           {"CarFiles", ListOrNull(v.CarFiles)}};
  if (!v.LastFailure.empty()) {
    j["LastFailure"] = Json{{"Message", v.LastFailure}, {"At", v.LastFailureAt}};
  }
}

void from_json(const Json& j, LiverySyncItem& v) {
  json_util::Reader in(j);
  in.Read("Id", v.Id);
  in.Read("Livery", v.Livery);
  in.Read("Status", v.Status);
  in.Read("StatusMessage", v.StatusMessage);
  in.Read("LiveryFiles", v.LiveryFiles);
  in.Read("CarFiles", v.CarFiles);
  // When the key is absent or not an object, both failure fields keep the values v already had.
  if (const auto found = j.find("LastFailure"); found != j.end() && found->is_object()) {
    json_util::Reader failure(*found);
    failure.Read("Message", v.LastFailure);
    failure.Read("At", v.LastFailureAt);
  }
}

Json CardJson(const LiverySyncItem& item) {
  const api::Livery& livery = item.Livery;
  Json author{{"name", livery.Author.Name}};
  if (!livery.Author.Avatar.empty()) author["avatar"] = livery.Author.Avatar;
  // Starts as an object, so a livery without a medium preview sends {} here and not null.
  Json preview = Json::object();
  if (!livery.Preview.Medium.empty()) preview["medium"] = livery.Preview.Medium;
  // In the order of the full record.
  Json card_livery{{"id", livery.Id}};
  if (!livery.FolderName.empty()) card_livery["folder_name"] = livery.FolderName;
  card_livery["title"] = livery.Title;
  card_livery["changed"] = livery.Changed;
  card_livery["author"] = std::move(author);
  card_livery["preview"] = std::move(preview);
  Json car_files = nullptr;
  if (!item.CarFiles.empty()) {
    car_files = Json::array();
    for (const auto& file : item.CarFiles) {
      car_files.push_back(Json{
          {"name", file.Name}, {"status", file.Status}, {"status_message", file.StatusMessage}});
    }
  }
  return Json{{"Id", item.Id},
              {"Livery", std::move(card_livery)},
              {"Status", item.Status},
              {"StatusMessage", item.StatusMessage},
              {"CarFiles", std::move(car_files)}};
}

// The text search ignores case and matches anywhere in the folder name: "gt3" keeps "My_GT3_Car".
// A status that is absent from StatusDisabled counts as shown, just like one mapped to false.
bool ItemFilter::Keep(const LiverySyncItem& item) const {
  if (!Name.empty()) {
    std::string folder = platform::ToLowerUtf8(item.Livery.FolderName);
    if (folder.find(platform::ToLowerUtf8(Name)) == std::string::npos) return false;
  }
  auto disabled = StatusDisabled.find(item.Status);
  return disabled == StatusDisabled.end() || !disabled->second;
}

void to_json(Json& j, const ItemFilter& v) {
  j = Json{{"name", v.Name}, {"status_disabled", Json::object()}};
  for (const auto& [status, off] : v.StatusDisabled) j["status_disabled"][status] = off;
}

void from_json(const Json& j, ItemFilter& v) {
  json_util::Reader in(j);
  in.Read("name", v.Name);
  in.Read("status_disabled", v.StatusDisabled);
}

void to_json(Json& j, const ListState& v) {
  j = Json{{"ListedAt", v.ListedAt}, {"Stale", v.Stale}};
}

void from_json(const Json& j, ListState& v) {
  json_util::Reader in(j);
  in.Read("ListedAt", v.ListedAt);
  in.Read("Stale", v.Stale);
}

// The default filter keeps every item, so until a list is first requested every stored item
// passes, and LastFilter has no null case.
ItemManager::ItemManager(core::Context* ctx)
    : ctx_(ctx), last_filter_(std::make_shared<const ItemFilter>()) {}

// Only pointers are copied under the lock. The items stay alive for the caller even if they are
// replaced or removed from the store meanwhile.
std::vector<ItemManager::ItemPtr> ItemManager::Snapshot() const {
  std::shared_lock lock(items_mutex_);
  std::vector<ItemPtr> items;
  items.reserve(items_.size());
  for (const auto& [id, item] : items_) items.push_back(item);
  return items;
}

std::shared_ptr<const ItemFilter> ItemManager::LastFilter() const {
  std::lock_guard lock(filter_mutex_);
  return last_filter_;
}

// Needs no lock: PutItem and Listed change the counter only while holding items_mutex_
// exclusively, which keeps it in step with the map's size.
int64_t ItemManager::GetItemsCount() const { return count_.load(); }

std::map<LiveryStatus, int64_t> ItemManager::GetStatusMap() const {
  std::map<LiveryStatus, int64_t> counts;
  for (const auto& item : Snapshot()) ++counts[item->Status];
  return counts;
}

std::vector<ItemManager::ItemPtr> ItemManager::Matches(const ItemFilter& filter) {
  // The filter is remembered before the snapshot is taken. An item stored too late for the
  // snapshot is then judged by this filter in PutItem; in the reverse order its event could be
  // withheld under the old filter and the page would miss it.
  auto kept = std::make_shared<const ItemFilter>(filter);
  {
    std::lock_guard lock(filter_mutex_);
    last_filter_ = kept;
  }
  std::vector<ItemPtr> matches;
  for (auto& item : Snapshot()) {
    if (kept->Keep(*item)) matches.push_back(std::move(item));
  }
  // The map has no order of its own. Ids are unique in it, so sorting by id gives a fixed order
  // and pages at different offsets fit together.
  std::sort(matches.begin(), matches.end(),
            [](const ItemPtr& a, const ItemPtr& b) { return a->Livery.Id > b->Livery.Id; });
  return matches;
}

std::vector<LiverySyncItem> ItemManager::GetItemsFiltered(const ItemFilter& filter) {
  std::vector<LiverySyncItem> result;
  auto matches = Matches(filter);
  result.reserve(matches.size());
  for (const auto& item : matches) result.push_back(*item);
  return result;
}

Json ItemManager::GetItemCardPage(const ItemFilter& filter, int64_t limit, int64_t offset) {
  auto matches = Matches(filter);
  // Negative values are raised to 0 before the cast, which would otherwise turn them into huge
  // sizes. With 10 matches, offset 8 and limit 4 give first 8 and count 2; offset 12 gives first
  // 10 and count 0, while the total stays 10.
  size_t first = std::min(matches.size(), static_cast<size_t>(std::max<int64_t>(offset, 0)));
  size_t count = std::min(matches.size() - first, static_cast<size_t>(std::max<int64_t>(limit, 0)));
  Json cards = Json::array();
  auto& list = cards.get_ref<Json::array_t&>();
  list.reserve(count);
  for (size_t i = first; i < first + count; ++i) list.push_back(CardJson(*matches[i]));
  return Json{{"total", matches.size()}, {"cards", std::move(cards)}};
}

std::pair<LiverySyncItem, bool> ItemManager::GetItemForLivery(int64_t livery_id) const {
  std::shared_lock lock(items_mutex_);
  auto found = items_.find(livery_id);
  if (found == items_.end()) return {LiverySyncItem{}, false};
  return {*found->second, true};
}

std::pair<LiverySyncItem, bool> ItemManager::GetItemForLiveryFolderName(
    std::string_view folder_name) const {
  // Looks through all items in no particular order, so if two liveries shared a folder name,
  // either could be returned.
  for (const auto& item : Snapshot()) {
    if (item->Livery.FolderName == folder_name) return {*item, true};
  }
  return {LiverySyncItem{}, false};
}

LiverySyncItem ItemManager::UpdateItem(LiverySyncItem item) { return *PutItem(std::move(item)); }

SharedItem ItemManager::PutItem(LiverySyncItem item) {
  auto stored = std::make_shared<const LiverySyncItem>(std::move(item));
  // Declared outside the locked block, so the replaced item is still there for the filter check
  // below and is not destroyed under the lock.
  ItemPtr previous;
  {
    std::unique_lock lock(items_mutex_);
    // For a new id the subscript creates a null slot, so a null previous pointer is what marks the
    // item as new.
    ItemPtr& slot = items_[stored->Livery.Id];
    previous = std::exchange(slot, stored);
    // Counted under the lock that decided the id is new, so no increment is lost or doubled.
    if (!previous) count_.fetch_add(1);
  }
  // Without anyone to hear them (a run in a terminal), no record is built for the events.
  const bool filtered = ctx_ != nullptr && ctx_->Hears("GetItemsFiltered:update");
  const bool put = ctx_ != nullptr && ctx_->Hears("liverySyncItem:put");
  if (filtered || put) {
    auto filter = LastFilter();
    // The pages read only the id and the status of an announced item and fetch what they
    // show; a run over thousands of liveries announces each one twice, so the events carry
    // the item's card, not the full record with every file.
    Json record = CardJson(*stored);
    // The replaced item is checked too, so the page hears of an item that just left its list: with
    // "Updated" hidden, a change from New to Updated is still announced.
    if (filtered && (filter->Keep(*stored) || (previous && filter->Keep(*previous)))) {
      ctx_->Emit("GetItemsFiltered:update", record);
    }
    if (put) ctx_->Emit("liverySyncItem:put", std::move(record));
  }
  return stored;
}

// Only removes: a listed item that is not in the store yet is not added here, so it has to go
// through PutItem. An empty list empties the store.
void ItemManager::Listed(const SharedItems& listed, int64_t now_ms) {
  std::unordered_set<int64_t> ids;
  ids.reserve(listed.size());
  for (const auto& item : listed) ids.insert(item->Livery.Id);
  size_t removed = 0;
  {
    std::unique_lock lock(items_mutex_);
    removed = std::erase_if(items_, [&](const auto& entry) { return !ids.contains(entry.first); });
    count_.store(static_cast<int64_t>(items_.size()));
  }
  if (removed > 0 && ctx_ != nullptr) ctx_->Emit("GetItemsFiltered:update");
  SetListState(ListState{.ListedAt = now_ms, .Stale = false});
}

// ListedAt is kept, so the page can still tell how old the list is. A second failure in a row
// leaves the state equal, and SetListState then sends nothing.
void ItemManager::ListFailed() {
  ListState state = GetListState();
  state.Stale = true;
  SetListState(state);
}

ListState ItemManager::GetListState() const {
  std::lock_guard lock(list_state_mutex_);
  return list_state_;
}

void ItemManager::SetListState(const ListState& state) {
  {
    // Comparing and assigning under one lock means that of two threads setting the same state,
    // only one announces it.
    std::lock_guard lock(list_state_mutex_);
    if (list_state_ == state) return;
    list_state_ = state;
  }
  if (ctx_ != nullptr) ctx_->Emit("itemList:state", state);
}

std::tuple<FileSyncItem, LiverySyncItem, bool> ItemManager::GetCarFile(
    std::string_view name) const {
  for (const auto& item : Snapshot()) {
    for (const auto& file : item->CarFiles) {
      if (file.Name == name) {
        // An empty name can match a car file that has none; this is reported as not found.
        if (file.Name.empty()) return {FileSyncItem{}, LiverySyncItem{}, false};
        return {file, *item, true};
      }
    }
  }
  return {FileSyncItem{}, LiverySyncItem{}, false};
}

std::pair<LiverySyncItem, bool> ItemManager::UpdateCarFile(const FileSyncItem& file) {
  for (const auto& item : Snapshot()) {
    for (size_t i = 0; i < item->CarFiles.size(); ++i) {
      if (item->CarFiles[i].Name == file.Name) {
        // Stored items are const and may be in use by other readers, so the change is made on a
        // copy, which UpdateItem then stores and announces.
        LiverySyncItem copy = *item;
        copy.CarFiles[i] = file;
        return {UpdateItem(std::move(copy)), true};
      }
    }
  }
  return {LiverySyncItem{}, false};
}

void ItemManager::UpdateGarage() {
  if (ctx_ != nullptr) ctx_->Emit("garage:update");
}

std::unique_ptr<ItemManager> NewItemManager(core::Context* ctx) {
  return std::make_unique<ItemManager>(ctx);
}

}  // namespace zandrel::sync
