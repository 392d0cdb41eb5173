/*
 * Pins down the record kept per livery and the store that holds such records: their JSON form, how
 * a past failure is carried on or dropped, which items a filter lets through, and which events a
 * change sends. Small builders make the records, and a recording frontend keeps the events in the
 * order they were sent, so whole event lists can be compared. The store has memory that makes the
 * order of calls matter: an update replaces the item with the same id, and a list request leaves
 * its filter behind to decide about later list events. Tests clear the recorded events just before
 * the step they measure.
 */
#include "sync/sync_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.h"
#include "support/fixtures.h"

namespace zandrel::sync {
namespace {

using testing::RecordingFrontend;

// Title and message are derived from the id, so Item(7, ...) holds "Title 7" and "message of 7"
// and two items with different ids never compare equal. Both file lists stay empty until a test
// fills them.
LiverySyncItem Item(int64_t id, std::string folder, std::string status = "Unknown") {
  LiverySyncItem item;
  item.Id = id;
  item.Livery.Id = id;
  item.Livery.FolderName = std::move(folder);
  item.Livery.Title = "Title " + std::to_string(id);
  item.Status = std::move(status);
  item.StatusMessage = "message of " + std::to_string(id);
  return item;
}

// Serves for livery files as well as car files, since both lists hold the same type.
FileSyncItem CarFile(std::string name, std::string status = "new") {
  FileSyncItem file;
  file.Name = std::move(name);
  api::File listed;
  // Reads the name back from the field, because the parameter has been moved from by now.
  listed.Id = file.Name;
  file.File = std::move(listed);
  file.Status = std::move(status);
  return file;
}

// Key order is part of the contract: a sorted object would put CarFiles first, while here it comes
// last. An empty list is written as null, not as [].
TEST(SyncItemJsonTest, FieldOrderAndNullLists) {
  EXPECT_EQ(Json(LiverySyncItem{})["LiveryFiles"], nullptr);
  Json zero = LiverySyncItem{};
  std::vector<std::string> keys;
  for (const auto& [key, value] : zero.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Livery", "Status", "StatusMessage",
                                            "LiveryFiles", "CarFiles"}));
  EXPECT_TRUE(zero["CarFiles"].is_null());
  EXPECT_EQ(zero["Id"], 0);

  FileSyncItem file = CarFile("car.json", "failed");
  file.StatusMessage = "denied";
  file.LocalFilePath = "/x/car.json";
  Json written = file;
  // The nine characters are the opening brace, the quoted key, the colon and the opening quote of
  // the value, so this also requires output without spaces.
  EXPECT_EQ(written.dump().substr(0, 9), R"({"name":")");
  keys.clear();
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "file", "status", "status_message",
                                            "LocalFilePath"}));

  // One list filled and one empty in the same item, to show that null or array is decided for each
  // list on its own.
  LiverySyncItem item = Item(7, "folder", "New");
  item.CarFiles.push_back(file);
  Json full = item;
  EXPECT_TRUE(full["LiveryFiles"].is_null());
  ASSERT_TRUE(full["CarFiles"].is_array());
  EXPECT_EQ(full["CarFiles"][0]["LocalFilePath"], "/x/car.json");
  // The null LiveryFiles must decode to an empty list again, otherwise the two items would differ.
  EXPECT_EQ(json_util::Decode<LiverySyncItem>(full).value(), item);
}

// A sync that failed stays on record while the livery is still to be synced, so that the next
// comparison (a reload of the page starts one) does not make it disappear.
TEST(SyncItemTest, LastFailureOutlivesComparisonsUntilInStep) {
  // One failed and one created file, so the outcome has to be recorded per file: livery.json gets
  // its own message as LastFailure, decals.png gets none, although the livery as a whole failed.
  LiverySyncItem synced = Item(7, "folder", livery_status::kFailed);
  synced.StatusMessage = "Failed while syncing files";
  synced.LiveryFiles = {CarFile("livery.json", file_status::kFailed),
                        CarFile("decals.png", file_status::kCreated)};
  synced.LiveryFiles[0].StatusMessage = "Could not download livery.json: the server answered 404";
  RecordSyncOutcome(synced, 1700000000123);
  EXPECT_EQ(synced.LastFailure, "Failed while syncing files");
  EXPECT_EQ(synced.LastFailureAt, 1700000000123);
  EXPECT_EQ(synced.LiveryFiles[0].LastFailure, synced.LiveryFiles[0].StatusMessage);
  EXPECT_EQ(synced.LiveryFiles[1].LastFailure, "");

  // Sent only when set, and read back.
  Json written = synced;
  // The livery writes its failure as an object with message and time, a file writes just the
  // message as a string.
  EXPECT_EQ(written["LastFailure"],
            Json({{"Message", "Failed while syncing files"}, {"At", 1700000000123}}));
  EXPECT_EQ(written["LiveryFiles"][0]["LastFailure"], synced.LiveryFiles[0].StatusMessage);
  EXPECT_FALSE(written["LiveryFiles"][1].contains("LastFailure"));
  EXPECT_EQ(json_util::Decode<LiverySyncItem>(written).value(), synced);

  // The two flags say whether the old failure must still be there after the comparison, for the
  // livery and for livery.json.
  struct Case {
    const char* livery_status;
    const char* file_status;  // of livery.json in the new comparison
    bool livery_keeps;
    bool file_keeps;
  };
  // The livery keeps its failure while its status is update pending, new or failed, and loses it
  // when unchanged or in conflict. The file's failure needs both a livery that keeps its own and a
  // file that is itself new or update pending. So in the third row the livery keeps and the
  // unchanged file does not, and in the last row the conflict drops both, although the file is
  // still pending.
  for (const Case& c : {
           Case{livery_status::kUpdatePending, file_status::kUpdatePending, true, true},
           Case{livery_status::kNew, file_status::kNew, true, true},
           Case{livery_status::kUpdatePending, file_status::kUnchanged, true, false},
           Case{livery_status::kFailed, file_status::kFailed, true, false},
           Case{livery_status::kUnchanged, file_status::kUnchanged, false, false},
           Case{livery_status::kConflict, file_status::kUpdatePending, false, false},
       }) {
    SCOPED_TRACE(std::string(c.livery_status) + " / " + c.file_status);
    LiverySyncItem compared = synced;  // a comparison starts from the stored record
    compared.Status = c.livery_status;
    // livery.json was at index 0 in the synced record and is at index 1 here, so files have to be
    // matched by name; matching by position would give its failure to decals.png.
    compared.LiveryFiles = {CarFile("decals.png", file_status::kUnchanged),
                            CarFile("livery.json", c.file_status)};
    // The livery's failure came along with the copy while the file list was built anew. The call
    // must therefore clear the first where it no longer applies, and fetch the second from the
    // synced record where it does.
    KeepLastFailure(compared, synced);
    EXPECT_EQ(compared.LastFailure, c.livery_keeps ? synced.LastFailure : "");
    EXPECT_EQ(compared.LastFailureAt, c.livery_keeps ? synced.LastFailureAt : 0);
    EXPECT_EQ(compared.LiveryFiles[0].LastFailure, "");
    EXPECT_EQ(compared.LiveryFiles[1].LastFailure,
              c.file_keeps ? synced.LiveryFiles[0].LastFailure : "");
  }

  // A sync that brings the livery in step forgets the failure.
  LiverySyncItem mended = synced;
  // The copy still carries the old failure in the livery and in livery.json, so the empty values
  // below prove that it was cleared. The time passed in is not kept either: LastFailureAt goes
  // back to 0.
  mended.Status = livery_status::kUpdated;
  mended.LiveryFiles[0].Status = file_status::kUpdated;
  RecordSyncOutcome(mended, 1700000099000);
  EXPECT_EQ(mended.LastFailure, "");
  EXPECT_EQ(mended.LastFailureAt, 0);
  EXPECT_EQ(mended.LiveryFiles[0].LastFailure, "");
  EXPECT_FALSE(Json(mended).contains("LastFailure"));
}

// The lookup is case-sensitive. A miss is no error: it returns a placeholder that carries the
// requested name, the status "empty" and a default File, so callers must look at the status to
// tell it from a real entry.
TEST(SyncItemTest, GetLiveryFileForName) {
  LiverySyncItem item = Item(1, "a");
  item.LiveryFiles = {CarFile("decals.png", "new"), CarFile("decals_1.dds", "unchanged")};
  EXPECT_EQ(item.GetLiveryFileForName("decals_1.dds").Status, "unchanged");
  FileSyncItem missing = item.GetLiveryFileForName("Decals_1.dds");
  EXPECT_EQ(missing.Name, "Decals_1.dds");
  EXPECT_EQ(missing.Status, "empty");
  EXPECT_EQ(missing.StatusMessage, "No file info");
  EXPECT_EQ(missing.File, api::File{});
  EXPECT_EQ(missing.LocalFilePath, "");
}

// Filters are decoded from JSON text rather than built in code, so absent fields and a null status
// map are covered along with the matching itself.
TEST(ItemFilterTest, Keep) {
  struct Case {
    const char* what;
    std::string filter_json;
    std::string folder, status;
    bool want;
  };
  // A status hides an item only when it is mapped to true; false counts the same as not being
  // listed. The name is looked for inside the folder name regardless of case, also beyond ASCII
  // ("ärger" is found in "GROSSER_ÄRGER"), and an empty name matches everything. With both set,
  // the item has to pass both.
  const Case cases[] = {
      {"no filter", R"({})", "x", "New", true},
      {"null status map", R"({"name": "", "status_disabled": null})", "x", "New", true},
      {"false hides nothing", R"({"status_disabled": {"New": false}})", "x", "New", true},
      {"true hides", R"({"status_disabled": {"New": true}})", "x", "New", false},
      {"other status passes", R"({"status_disabled": {"Failed": true}})", "x", "New", true},
      {"name anywhere, any case", R"({"name": "porsche"})", "my_PORSCHE_911", "New", true},
      {"unicode case", R"({"name": "ärger"})", "GROSSER_ÄRGER", "New", true},
      {"no match", R"({"name": "ferrari"})", "my_porsche", "New", false},
      {"title not searched", R"({"name": "Title"})", "folder", "New", false},
      {"empty folder, empty name", R"({"name": ""})", "", "New", true},
      {"empty folder, a name", R"({"name": "a"})", "", "New", false},
      {"name and status", R"({"name": "a", "status_disabled": {"New": true}})", "a", "New", false},
  };
  for (const auto& c : cases) {
    ItemFilter filter = json_util::DecodeText<ItemFilter>(c.filter_json).value();
    EXPECT_EQ(filter.Keep(Item(1, c.folder, c.status)), c.want) << c.what;
  }
}

class ItemManagerTest : public ::testing::Test {
 protected:
  std::vector<std::string> EventNames() const {
    std::vector<std::string> names;
    for (const auto& e : frontend_.Events()) names.push_back(e.name);
    return names;
  }

  // Must stay declared before im_: members are initialised in declaration order, and im_ is built
  // from this object's context.
  RecordingFrontend frontend_;
  ItemManager im_{frontend_.ctx()};
};

// Empty results are written as {} and [], unlike the file lists within an item, which become null.
// The reads here also send no events.
TEST_F(ItemManagerTest, EmptyStore) {
  EXPECT_EQ(im_.GetItemsCount(), 0);
  EXPECT_EQ(Json(im_.GetStatusMap()).dump(), "{}");
  EXPECT_EQ(Json(im_.GetItemsFiltered(ItemFilter{})).dump(), "[]");
  auto [item, found] = im_.GetItemForLivery(5);
  EXPECT_FALSE(found);
  EXPECT_EQ(item, LiverySyncItem{});
  EXPECT_FALSE(im_.GetItemForLiveryFolderName("").second);
  EXPECT_TRUE(frontend_.Events().empty());
}

TEST_F(ItemManagerTest, StoresCountsAndLists) {
  im_.UpdateItem(Item(3, "gamma", "New"));
  im_.UpdateItem(Item(10, "alpha", "Unchanged"));
  im_.UpdateItem(Item(7, "beta", "New"));
  EXPECT_EQ(im_.GetItemsCount(), 3);
  // A known id replaces its item and leaves the count.
  LiverySyncItem changed = Item(3, "gamma", "Failed");
  // UpdateItem hands back the item as stored.
  EXPECT_EQ(im_.UpdateItem(changed), changed);
  EXPECT_EQ(im_.GetItemsCount(), 3);
  EXPECT_EQ(im_.GetItemForLivery(3), std::make_pair(changed, true));
  EXPECT_EQ(im_.GetItemForLiveryFolderName("beta").first.Id, 7);
  EXPECT_FALSE(im_.GetItemForLiveryFolderName("Beta").second);

  // Item 3 moved from New to Failed, so New counts item 7 alone; the replaced version must not
  // linger in the counts.
  EXPECT_EQ(Json(im_.GetStatusMap()).dump(), R"({"Failed":1,"New":1,"Unchanged":1})");
  std::vector<int64_t> ids;
  for (const auto& item : im_.GetItemsFiltered(ItemFilter{})) ids.push_back(item.Id);
  // The highest id comes first, whatever the order of storing, which was 3, 10, 7.
  EXPECT_EQ(ids, (std::vector<int64_t>{10, 7, 3}));
  ItemFilter no_match{"nothing", {}};
  EXPECT_EQ(Json(im_.GetItemsFiltered(no_match)).dump(), "[]");
}

// After a run the program hands the heap's free memory back; the store's items, which sit
// between what the run freed, stay as they were.
TEST_F(ItemManagerTest, ReleasingFreeMemoryKeepsEveryItem) {
  constexpr int kItems = 3000;
  // The version prefix ends up in the car file names ("second_0" to "second_4"), so an old item,
  // or one with mixed contents, cannot pass for the expected one.
  auto with_files = [](int64_t id, const std::string& version) {
    LiverySyncItem item = Item(id, "folder_" + std::to_string(id), "Unchanged");
    for (int f = 0; f < 5; ++f) item.CarFiles.push_back(CarFile(version + std::to_string(f)));
    return item;
  };
  for (int id = 1; id <= kItems; ++id) im_.UpdateItem(with_files(id, "first_"));
  // Every other item replaced, as a run replaces what it evaluated: the old ones are freed.
  for (int id = 2; id <= kItems; id += 2) im_.UpdateItem(with_files(id, "second_"));
  // Has to come after the replacements: they free 1,500 items that lie among the 1,500 still in
  // use.
  platform::ReleaseFreeMemory();
  EXPECT_EQ(im_.GetItemsCount(), kItems);
  for (int id = 1; id <= kItems; ++id) {
    auto [item, found] = im_.GetItemForLivery(id);
    ASSERT_TRUE(found) << id;
    // The expected item is rebuilt from scratch, so all fields are compared: even ids hold the
    // second version, odd ids the first.
    EXPECT_EQ(item, with_files(id, id % 2 == 0 ? "second_" : "first_")) << id;
  }
}

// The cards get what they show and the same order and filter as the full list, and the card
// list's filter is the one later events follow.
TEST_F(ItemManagerTest, CardsCarryWhatACardShows) {
  // Filled with more than a card shows: the long description, the URL, the wide preview and the
  // livery files must all be absent from the card below.
  LiverySyncItem full = Item(9, "alpha_racing", "Failed");
  full.Livery.Description = std::string(10000, 'd');
  full.Livery.Url = "https://example.test/livery/9";
  full.Livery.Preview.Medium = "https://example.test/m.png";
  full.Livery.Preview.Wide = "https://example.test/w.png";
  full.Livery.Author.Name = "lia";
  full.Livery.Changed = 1700000000;
  full.LiveryFiles.push_back(CarFile("decals.png", "unchanged"));
  full.CarFiles.push_back(CarFile("car.json", "update_pending"));
  im_.UpdateItem(full);
  im_.UpdateItem(Item(4, "beta", "New"));

  Json cards = im_.GetItemCardPage(ItemFilter{}, 10)["cards"];
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0], Json::parse(R"({
    "Id": 9,
    "Livery": {"id": 9, "folder_name": "alpha_racing", "title": "Title 9", "changed": 1700000000,
               "author": {"name": "lia"}, "preview": {"medium": "https://example.test/m.png"}},
    "Status": "Failed", "StatusMessage": "message of 9",
    "CarFiles": [{"name": "car.json", "status": "update_pending", "status_message": ""}]
  })"))
      << cards[0].dump();
  // An item without car files gives null here too, while a preview without a medium picture stays
  // as an empty object instead of being left out.
  EXPECT_TRUE(cards[1]["CarFiles"].is_null());
  EXPECT_EQ(cards[1]["Livery"]["preview"], Json::object());

  ItemFilter only_beta{"bet", {}};
  cards = im_.GetItemCardPage(only_beta, 10)["cards"];
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["Id"], 4);

  // A page is a stretch of the same list, with the count of all that pass the filter.
  im_.UpdateItem(Item(6, "beta_two", "New"));
  struct PageCase {
    ItemFilter filter;
    int64_t limit;
    int64_t offset;
    std::vector<int64_t> ids;
    size_t total;
  };
  // Filter first, then offset, then limit; the total is taken after the filter and ignores the
  // other two. With items 9, 6 and 4, limit 2 from offset 1 gives 6 and 4 with a total of 3. A
  // limit of zero or less gives no cards but still the total, an offset past the end gives an
  // empty page, and a negative offset counts as 0. For the "bet" filter offset 1 means item 4,
  // since item 9 was already left out.
  for (const auto& c : std::vector<PageCase>{{ItemFilter{}, 2, 0, {9, 6}, 3},
                                             {ItemFilter{}, 50, 0, {9, 6, 4}, 3},
                                             {ItemFilter{}, 0, 0, {}, 3},
                                             {ItemFilter{}, -5, 0, {}, 3},
                                             {ItemFilter{"gamma", {}}, 10, 0, {}, 0},
                                             {only_beta, 1, 0, {6}, 2},
                                             {ItemFilter{}, 2, 1, {6, 4}, 3},
                                             {ItemFilter{}, 50, 2, {4}, 3},
                                             {ItemFilter{}, 5, 3, {}, 3},
                                             {ItemFilter{}, 5, 1000, {}, 3},
                                             {ItemFilter{}, 1, -4, {9}, 3},
                                             {only_beta, 10, 1, {4}, 2}}) {
    Json page = im_.GetItemCardPage(c.filter, c.limit, c.offset);
    std::vector<int64_t> ids;
    for (const auto& card : page["cards"]) ids.push_back(card["Id"].get<int64_t>());
    EXPECT_EQ(ids, c.ids) << c.filter.Name << " " << c.limit << " from " << c.offset;
    EXPECT_EQ(page["total"], c.total) << c.filter.Name << " " << c.limit << " from " << c.offset;
  }
  // The last page was requested with the "bet" filter, which alpha_racing passes neither before
  // nor after this update, so the list event is left out and the item's own event remains.
  frontend_.Clear();
  im_.UpdateItem(Item(9, "alpha_racing", "Unchanged"));
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"liverySyncItem:put"}));
}

TEST_F(ItemManagerTest, UpdateItemEventsFollowTheLastFilter) {
  // Before the first list request every store is announced to the list.
  LiverySyncItem first = Item(1, "one", "New");
  im_.UpdateItem(first);
  ASSERT_EQ(EventNames(),
            (std::vector<std::string>{"GetItemsFiltered:update", "liverySyncItem:put"}));
  // Both events carry the card form as their single argument, not the full item.
  EXPECT_EQ(frontend_.Events()[0].args, Json::array({CardJson(first)}));
  EXPECT_EQ(frontend_.Events()[1].args, Json::array({CardJson(first)}));

  ItemFilter hide_failed;
  hide_failed.StatusDisabled = {{"Failed", true}, {"New", false}};
  // Called for its side effect: this filter now decides which updates concern the list.
  im_.GetItemsFiltered(hide_failed);
  struct Step {
    const char* what;
    LiverySyncItem item;
    bool list_event;
  };
  // The steps build on each other, so their order matters. The list is told when the old or the
  // new version of the item passes the filter: item 1 going from Unchanged to Failed still counts,
  // because it has to vanish from the list, while Failed to Failed does not. Item 2 starts out
  // hidden with no earlier version, and is announced once it turns New.
  const Step steps[] = {
      {"kept", Item(1, "one", "Unchanged"), true},
      {"leaves the list", Item(1, "one", "Failed"), true},
      {"hidden before and after", Item(1, "one", "Failed"), false},
      {"new and hidden", Item(2, "two", "Failed"), false},
      {"comes back", Item(2, "two", "New"), true},
  };
  for (const auto& step : steps) {
    frontend_.Clear();
    im_.UpdateItem(step.item);
    std::vector<std::string> want{"liverySyncItem:put"};
    if (step.list_event) want.insert(want.begin(), "GetItemsFiltered:update");
    EXPECT_EQ(EventNames(), want) << step.what;
  }
}

// A context that hears only the events it names (a run in a terminal hears no item events):
// what it does not hear is not sent to it, and the store is the same either way.
TEST(ItemManagerHearingTest, ItemEventsGoOnlyWhereTheyAreHeard) {
  class Selective final : public core::Context {
   public:
    explicit Selective(std::vector<std::string> heard) : heard_(std::move(heard)) {}
    // Records whatever arrives without asking Hears, so an event sent despite not being heard
    // shows up in the comparison.
    void Emit(std::string_view name, std::optional<Json> data) override {
      sent.emplace_back(name);
      EXPECT_TRUE(data.has_value()) << name;
    }
    bool Hears(std::string_view name) const override {
      return std::find(heard_.begin(), heard_.end(), name) != heard_.end();
    }
    void Log(core::LogLevel, std::string_view) override {}
    std::vector<std::string> sent;

   private:
    std::vector<std::string> heard_;
  };
  // Names are given in sending order, list event first, so that each list can be compared directly
  // with what was sent.
  const std::vector<std::string> cases[] = {
      {},
      {"liverySyncItem:put"},
      {"GetItemsFiltered:update"},
      {"GetItemsFiltered:update", "liverySyncItem:put"},
  };
  for (const auto& heard : cases) {
    Selective ctx(heard);
    ItemManager im(&ctx);
    im.UpdateItem(Item(1, "one", "New"));
    EXPECT_EQ(ctx.sent, heard) << heard.size();
    EXPECT_EQ(im.GetItemForLivery(1).first.Status, "New");
  }
}

// A complete list replaces the store's: liveries no longer listed leave it. A failed load keeps
// the list as it was and marks it stale, keeping the time of the last complete one.
TEST_F(ItemManagerTest, ListedDropsTheUnlistedAndFailedLoadsMakeTheListStale) {
  for (int64_t id : {1, 2, 3}) im_.UpdateItem(Item(id, "folder" + std::to_string(id)));
  EXPECT_EQ(im_.GetListState(), ListState{});
  // Drops the events of the three updates, leaving only those of the load results.
  frontend_.Clear();

  // A failure before any complete load leaves ListedAt at 0, so a stale list need not have a load
  // time.
  im_.ListFailed();
  EXPECT_EQ(im_.GetListState(), (ListState{.ListedAt = 0, .Stale = true}));
  EXPECT_EQ(im_.GetItemsCount(), 3);

  SharedItems listed = {std::make_shared<const LiverySyncItem>(Item(3, "folder3")),
                        std::make_shared<const LiverySyncItem>(Item(1, "folder1"))};
  // Item 2 is not in the new list and goes. The two that remain have the default status, hence the
  // count of 2 under "Unknown".
  im_.Listed(listed, 5000);
  EXPECT_EQ(im_.GetListState(), (ListState{.ListedAt = 5000, .Stale = false}));
  EXPECT_EQ(im_.GetItemsCount(), 2);
  EXPECT_FALSE(im_.GetItemForLivery(2).second);
  EXPECT_EQ(Json(im_.GetStatusMap()).dump(), R"({"Unknown":2})");

  im_.ListFailed();
  im_.ListFailed();  // no change, no event
  EXPECT_EQ(im_.GetListState(), (ListState{.ListedAt = 5000, .Stale = true}));
  EXPECT_EQ(im_.GetItemsCount(), 2);
  // The first failure tells the state, the complete list tells the removal and then the state, the
  // next failure tells the state, and the repeated one adds nothing.
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"itemList:state", "GetItemsFiltered:update",
                                                    "itemList:state", "itemList:state"}));
  EXPECT_EQ(frontend_.Events().back().args, Json::parse(R"([{"ListedAt":5000,"Stale":true}])"));

  // The same list again removes nothing: only the state is told.
  frontend_.Clear();
  im_.Listed(listed, 6000);
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"itemList:state"}));
}

// Car files are found across all items by exact name, and a result comes with the item that lists
// the file.
TEST_F(ItemManagerTest, CarFiles) {
  LiverySyncItem a = Item(1, "a");
  // The nameless entry is there for the lookup of "" below; it also puts a.json at index 2.
  a.CarFiles = {CarFile(""), CarFile("shared.json"), CarFile("a.json")};
  LiverySyncItem b = Item(2, "b");
  b.CarFiles = {CarFile("b.json")};
  im_.UpdateItem(a);
  im_.UpdateItem(b);

  auto [file, item, found] = im_.GetCarFile("b.json");
  EXPECT_TRUE(found);
  EXPECT_EQ(file, b.CarFiles[0]);
  EXPECT_EQ(item, b);
  // An empty name is never found, even though an item lists one.
  auto [none, no_item, none_found] = im_.GetCarFile("");
  EXPECT_FALSE(none_found);
  EXPECT_EQ(none, FileSyncItem{});
  EXPECT_EQ(no_item, LiverySyncItem{});
  EXPECT_FALSE(std::get<2>(im_.GetCarFile("B.json")));

  frontend_.Clear();
  // A name no item lists changes nothing: the result is a default item with false, and no event
  // goes out.
  EXPECT_EQ(im_.UpdateCarFile(CarFile("unknown.json")), std::make_pair(LiverySyncItem{}, false));
  EXPECT_TRUE(frontend_.Events().empty());

  FileSyncItem creating = CarFile("a.json", "creating");
  creating.StatusMessage = "Creating file";
  // Replaces the entry with the same name inside the item that lists it and leaves its neighbours
  // alone. The change is announced as an update of the whole item, with the same two events as
  // UpdateItem.
  auto [stored, updated] = im_.UpdateCarFile(creating);
  EXPECT_TRUE(updated);
  EXPECT_EQ(stored.CarFiles[2], creating);
  EXPECT_EQ(stored.CarFiles[1], a.CarFiles[1]);
  EXPECT_EQ(im_.GetItemForLivery(1).first, stored);
  EXPECT_EQ(EventNames(),
            (std::vector<std::string>{"GetItemsFiltered:update", "liverySyncItem:put"}));

  frontend_.Clear();
  // A bare signal: the event has no arguments, so a listener has to fetch the garage itself.
  im_.UpdateGarage();
  ASSERT_EQ(EventNames(), std::vector<std::string>{"garage:update"});
  EXPECT_EQ(frontend_.Events()[0].args, Json::array());
}

}  // namespace
}  // namespace zandrel::sync
