/*
 * Runs the loader against a local demo server and checks what it leaves in the item store, what it
 * returns and which progress it announces. Each test sets the server's answers, calls InitAllItems
 * and then compares the returned items with im_, the events recorded by frontend_ and the requests
 * the server saw. A failed collection list ends a run, while a failed single collection is only
 * reported. The cancel tests send their request through queue_, which pm_ shares, either before
 * the run or from inside a progress event.
 */
#include "sync/loader.h"

#include <gtest/gtest.h>

#include "core/build_info.h"
#include "core/settings.h"
#include "demo/livery_server.h"
#include "net/http.h"
#include "support/fixtures.h"
#include "support/sync_fixtures.h"

namespace zandrel::sync {
namespace {

using testing::MakeFile;
using testing::MakeLivery;
using testing::RecordingFrontend;

constexpr char kFollowedPath[] = "/api/livery-collections/followed";

// An empty community title matters: progress text then shows "Solo" alone, where a collection with
// a community reads "[GT Club] Season 3".
api::Collection MakeCollection(int64_t id, std::string title, std::string community = "") {
  api::Collection collection;
  collection.Id = id;
  collection.Title = std::move(title);
  collection.Community.Title = std::move(community);
  return collection;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to be running before its base URL is handed to the endpoints.
    ASSERT_TRUE(server_.Start().has_value());
    api_ = std::make_unique<api::Endpoints>(&http_, server_.BaseUrl());
    pm_.SetCancelChan(queue_);
    log_.SetContext(frontend_.ctx());
  }

  // Two collections, one with a community; livery 11 is in both.
  void ServeTwoCollections() {
    server_.SetFollowedCollections(
        Json::array({MakeCollection(1, "Season 3", "GT Club"), MakeCollection(2, "Solo")}));
    api::Livery shared = MakeLivery(11, "shared", {MakeFile("decals.png", "http://x/1")});
    server_.SetCollectionLiveries(1, Json::array({MakeLivery(10, "ten"), shared}));
    // The first answer was already turned into JSON, so the new title appears only in the second
    // collection. That lets a test tell which copy of livery 11 was kept.
    shared.Title = "Shared, as the second collection has it";
    server_.SetCollectionLiveries(2, Json::array({shared, MakeLivery(12, "twelve")}));
  }

  // Makes a new loader each time but keeps im_ and pm_, so a second call meets the items of the
  // first. The loader is gone afterwards, so tests that need GetFailure make their own.
  std::pair<SharedItems, bool> Load() { return NewLoader(pm_, *api_, im_).InitAllItems(); }

  // (Name, Message, Current, Total, Running, Succeeded, Canceled) of every "process:put".
  using Row = std::tuple<std::string, std::string, int64_t, int64_t, bool, bool, bool>;
  // Leaves out the error text. The test of the failed collection list compares the whole
  // CurrentProcess instead.
  std::vector<Row> Progress() const {
    std::vector<Row> rows;
    for (const auto& p : testing::ProcessPuts(frontend_)) {
      rows.emplace_back(p.Name, p.Message, p.Current, p.Total, p.Running, p.Succeeded, p.Canceled);
    }
    return rows;
  }

  // Calls `action` on the loader's thread when a "process:put" matching `when` is sent.
  void OnProgress(std::function<bool(const CurrentProcess&)> when, std::function<void()> action) {
    // The context calls copies of its sinks, so the flag lives outside the lambda.
    auto fired = std::make_shared<bool>(false);
    frontend_.context().AddSink([when, action, fired](std::string_view name, const Json& args) {
      if (*fired || name != "process:put") return;
      // The flag is set before the action runs, so a matching event sent from within the action
      // cannot start it again. Later matches are ignored as well: the action runs once per
      // OnProgress call.
      if (when(json_util::Decode<CurrentProcess>(args[0]).value())) {
        *fired = true;
        action();
      }
    });
  }

  demo::LiveryServer server_;
  settings::Settings settings_;
  core::BuildInfo build_{"1.0.0", "abc"};
  // Holds a reference to settings_ and a pointer to build_, so both are declared before it and
  // outlive it. The key is read from the settings whenever the lambda is called, not fixed here.
  net::HttpHelper http_{net::HeadersHelper([&s = settings_] { return s.Get().ApiKey; }, &build_)};
  std::unique_ptr<api::Endpoints> api_;
  RecordingFrontend frontend_;
  ProcessManager pm_{frontend_.ctx()};
  ItemManager im_{frontend_.ctx()};
  log::Logger log_;
  // Handed to pm_ in SetUp; the tests keep this end to send cancels.
  std::shared_ptr<CancelQueue> queue_ = std::make_shared<CancelQueue>();
};

// The two collections list four liveries, 10 and 11 then 11 and 12, which make three items. Counts
// of items are therefore 3, counts of put events 4.
TEST_F(LoaderTest, OneItemPerLiveryWithProgressPerCollection) {
  ServeTwoCollections();
  auto [items, ok] = Load();
  ASSERT_TRUE(ok);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(im_.GetItemsCount(), 3);

  auto [shared, found] = im_.GetItemForLivery(11);
  ASSERT_TRUE(found);
  EXPECT_EQ(shared.Id, 11);
  // The later collection wins when both list the same livery.
  EXPECT_EQ(shared.Livery.Title, "Shared, as the second collection has it");
  EXPECT_EQ(shared.Status, "Unknown");
  EXPECT_EQ(shared.StatusMessage, "Livery not yet evaluated");
  EXPECT_TRUE(shared.LiveryFiles.empty());
  EXPECT_TRUE(shared.CarFiles.empty());
  // The run's own list and the store must agree, also for the livery that was stored twice.
  for (const auto& item : items) {
    EXPECT_EQ(*item, im_.GetItemForLivery(item->Id).first);
  }

  // The shared livery is stored, and announced, once per collection.
  int shared_puts = 0;
  for (const auto& e : frontend_.Events("liverySyncItem:put")) shared_puts += e.args[0]["Id"] == 11;
  EXPECT_EQ(shared_puts, 2);
  EXPECT_EQ(frontend_.Events("liverySyncItem:put").size(), 4u);

  // Fetching the list is a process of its own that ends as succeeded, after which reading starts
  // anew with the total known. Each collection then gives two rows: one before its request with
  // the count so far, one after it with the count raised by one.
  EXPECT_EQ(
      Progress(),
      (std::vector<Row>{
          {"syncLiveries", "Loading followed collections…", 0, 0, true, false, false},
          {"syncLiveries", "Retrieved collection list.", 0, 0, false, true, false},
          {"syncLiveries", "Reading followed collections…", 0, 2, true, false, false},
          {"syncLiveries", "Reading collection [GT Club] Season 3…", 0, 2, true, false, false},
          {"syncLiveries", "Reading collection [GT Club] Season 3…", 1, 2, true, false, false},
          {"syncLiveries", "Reading collection Solo…", 1, 2, true, false, false},
          {"syncLiveries", "Reading collection Solo…", 2, 2, true, false, false},
          {"syncLiveries", "Collected 3 items.", 2, 2, false, true, false},
      }));
}

// The livery's data comes fresh from the service, while status, message and file states are local
// results that a reload must not wipe. Livery 10 goes in with an old folder name and the status
// "Created"; afterwards the folder name is "ten" and the status is unchanged.
TEST_F(LoaderTest, KnownLiveryKeepsItsStateUntilEvaluated) {
  ServeTwoCollections();
  LiverySyncItem known;
  known.Id = 10;
  known.Livery = MakeLivery(10, "old folder name");
  known.Status = "Created";
  known.StatusMessage = "Created livery files";
  known.LiveryFiles.resize(1);
  known.LiveryFiles[0].Name = "decals.png";
  im_.UpdateItem(known);

  auto [items, ok] = Load();
  ASSERT_TRUE(ok);
  auto item = im_.GetItemForLivery(10).first;
  EXPECT_EQ(item.Livery.FolderName, "ten");
  EXPECT_EQ(item.Status, "Created");
  EXPECT_EQ(item.StatusMessage, "Created livery files");
  EXPECT_EQ(item.LiveryFiles, known.LiveryFiles);
  // Still three: the known item was updated in place, not joined by a second one.
  EXPECT_EQ(im_.GetItemsCount(), 3);
}

// A library of thousands holds each file record once: a record the service lists again
// unchanged stays the one the stored file states share; a changed one is the new record.
TEST_F(LoaderTest, UnchangedFileRecordsStayTheOnesHeld) {
  server_.SetFollowedCollections(Json::array({MakeCollection(1, "Season 3")}));
  // Only the checksum of sponsors.png differs between the two loads; every other field of the
  // three files stays the same.
  auto serve = [&](const std::string& sponsors_md5) {
    server_.SetCollectionLiveries(
        1, Json::array({MakeLivery(10, "ten",
                                   {MakeFile("decals.png", "http://x/1", "aa"),
                                    MakeFile("sponsors.png", "http://x/2", sponsors_md5)},
                                   {MakeFile("car.json", "http://x/3", "cc")})}));
  };
  serve("bb");
  ASSERT_TRUE(Load().second);
  // A copy taken before the second load, to compare its records with those held afterwards.
  LiverySyncItem first = im_.GetItemForLivery(10).first;
  ASSERT_EQ(first.Livery.Files.size(), 2u);

  serve("changed");
  ASSERT_TRUE(Load().second);
  LiverySyncItem second = im_.GetItemForLivery(10).first;
  ASSERT_EQ(second.Livery.Files.size(), 2u);
  // One changed file must not cost its neighbours their records: decals.png and car.json keep
  // theirs, sponsors.png gets a new one.
  EXPECT_TRUE(second.Livery.Files[0].SameRecord(first.Livery.Files[0]));
  EXPECT_FALSE(second.Livery.Files[1].SameRecord(first.Livery.Files[1]));
  EXPECT_EQ(second.Livery.Files[1]->Checksums.Md5, "changed");
  ASSERT_EQ(second.Livery.CarFiles.size(), 1u);
  EXPECT_TRUE(second.Livery.CarFiles[0].SameRecord(first.Livery.CarFiles[0]));
}

// Collection 1 gets a different bad answer in each case, while collection 2 stays good.
TEST_F(LoaderTest, ACollectionThatCannotBeLoadedFailsTheRunButNotTheOthers) {
  Json good = MakeLivery(10, "ten");
  struct Case {
    std::string name;
    demo::Reply reply;
    std::string error;  // the start of the error's text
  };
  auto answer = [](Json body) { return demo::Reply{.body = body.dump()}; };
  Json wrong_id = good;
  wrong_id["id"] = "10";
  Json files_object = good;
  files_object["files"] = Json::object({{"decals.png", "http://x/1"}});
  // The null case also lists a well-formed livery 10. It must not be stored either: one bad
  // element rejects the collection's whole answer.
  const Case cases[] = {
      {"error status", demo::Reply{.status = 500, .body = "oops"}, "invalid status code 500"},
      {"id as text", answer(Json::array({wrong_id})), "error unmarshaling"},
      {"files as an object", answer(Json::array({files_object})), "error unmarshaling"},
      {"one null element", answer(Json::array({good, nullptr})), "error unmarshaling"},
      {"an object, not a list", answer(good), "error unmarshaling"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A store for each case, so items left by an earlier case cannot count in this one.
    ItemManager im{frontend_.ctx()};
    ServeTwoCollections();
    server_.SetReply("/api/livery-collection/1/liveries", c.reply);
    Loader loader = NewLoader(pm_, *api_, im, &log_);
    auto [items, ok] = loader.InitAllItems();
    // The other collection still loads; nothing of the failed one is in the run.
    ASSERT_TRUE(ok);
    // Liveries 11 and 12. The shared one is still found because the second collection lists it
    // too.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(im.GetItemForLivery(10).second);
    // A failed collection counts as done, so progress still reaches 2 of 2.
    EXPECT_EQ(pm_.GetCurrentProcess().Current, 2);

    // Since InitAllItems returned true, the failure has to be asked for separately, on the loader
    // that did the run.
    auto failure = loader.GetFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message,
              "Error while retrieving liveries of collection [GT Club] Season 3.");
    EXPECT_TRUE(failure->error.message.starts_with(c.error)) << failure->error.message;
    EXPECT_NE(frontend_.LogText().find(
                  "Error while retrieving liveries of collection [GT Club] Season 3. " + c.error),
              std::string::npos)
        << frontend_.LogText();
  }
  // The failed step shows while the scan goes on.
  bool shown = false;
  for (const auto& p : testing::ProcessPuts(frontend_)) {
    shown |= p.Message == "Error while retrieving liveries of collection [GT Club] Season 3.";
  }
  EXPECT_TRUE(shown);
}

// Runs one loader twice: first without errors, so there is no failure to report, then with both
// collections failing. With more than one failure the message gives their number instead of a
// name, and the error text names the first, so the 404 of Solo does not appear.
TEST_F(LoaderTest, SeveralFailedCollectionsAreCountedAndAllLoadedOnesAreNot) {
  ServeTwoCollections();
  Loader loader = NewLoader(pm_, *api_, im_, &log_);
  ASSERT_TRUE(loader.InitAllItems().second);
  EXPECT_FALSE(loader.GetFailure().has_value());

  server_.SetReply("/api/livery-collection/1/liveries", demo::Reply{.status = 500, .body = ""});
  server_.SetReply("/api/livery-collection/2/liveries", demo::Reply{.status = 404, .body = ""});
  auto [items, ok] = loader.InitAllItems();
  // True means the run went through to its end, not that anything was loaded.
  EXPECT_TRUE(ok);
  EXPECT_TRUE(items.empty());
  auto failure = loader.GetFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "Error while retrieving liveries of 2 collections.");
  EXPECT_EQ(failure->error.message, "[GT Club] Season 3: invalid status code 500");
}

// No collections is an ordinary success with a total of 0, not an error.
TEST_F(LoaderTest, NoFollowedCollections) {
  auto [items, ok] = Load();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(Progress().back(), Row("syncLiveries", "Collected 0 items.", 0, 0, false, true, false));
}

// Without the list there is nothing to go on with. Unlike a failed collection, this gives false,
// stores no item and puts the error into the process record itself.
TEST_F(LoaderTest, FailedCollectionListEndsTheRun) {
  ServeTwoCollections();
  server_.SetReply(kFollowedPath, demo::Reply{.status = 403, .body = "{}"});
  auto [items, ok] = Load();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(items.empty());
  CurrentProcess want{"syncLiveries",
                      "Error while retrieving collection list.",
                      false,
                      0,
                      0,
                      false,
                      false,
                      "invalid status code 403"};
  EXPECT_EQ(pm_.GetCurrentProcess(), want);
  EXPECT_EQ(im_.GetItemsCount(), 0);
}

TEST_F(LoaderTest, CancelBeforeTheCollectionList) {
  ServeTwoCollections();
  // The result comes as a future, so this thread is free to run the loader; it is read only after
  // Load has returned.
  auto sent = testing::SendCancel(*queue_);
  auto [items, ok] = Load();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(sent.get());
  // The waiting cancel is noticed before the first request goes out.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(Progress().back(), Row("syncLiveries", "Loading followed collections…", 0, 0,
                                   false, false, true));
}

TEST_F(LoaderTest, CancelDuringTheCollectionListIsTakenBeforeTheFirstCollection) {
  ServeTwoCollections();
  std::future<bool> sent;
  // Fires when the list has arrived, which puts the cancel between the list and the first
  // collection.
  OnProgress([](const CurrentProcess& p) { return p.Message == "Retrieved collection list."; },
             [&] { sent = testing::SendCancel(*queue_); });
  auto [items, ok] = Load();
  EXPECT_FALSE(ok);
  // The future is empty until the action has run, so it must not be read before Load.
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(im_.GetItemsCount(), 0);
  EXPECT_TRUE(server_.Requests("/api/livery-collection/1/liveries").empty());
  // The second process had already been announced with its total of 2, so that is the row that
  // ends as canceled.
  EXPECT_EQ(Progress().back(),
            Row("syncLiveries", "Reading followed collections…", 0, 2, false, false, true));
}

TEST_F(LoaderTest, CancelBetweenCollections) {
  ServeTwoCollections();
  std::future<bool> sent;
  // The count first becomes 1 when the first collection is finished, before the row for Solo is
  // sent.
  OnProgress([](const CurrentProcess& p) { return p.Current == 1; },
             [&] { sent = testing::SendCancel(*queue_); });
  auto [items, ok] = Load();
  EXPECT_FALSE(ok);
  // A canceled run returns no items, even though liveries 10 and 11 are already in the store.
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(sent.get());
  // The first collection's items stay in the store; the second is never fetched.
  EXPECT_EQ(im_.GetItemsCount(), 2);
  EXPECT_TRUE(server_.Requests("/api/livery-collection/2/liveries").empty());
  EXPECT_EQ(Progress().back(), Row("syncLiveries", "Reading collection [GT Club] Season 3…", 1,
                                   2, false, false, true));
  EXPECT_TRUE(pm_.WasCancelled());
}

}  // namespace
}  // namespace zandrel::sync
