// Linux only: drives the Linux executable as a child process.
// The demo's data set through the real sync command, and `zandrel demo` from the outside.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "core/build_info.h"
#include "core/json_util.h"
#include "demo/livery_server.h"
#include "demo/sample_data.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/fixtures.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// `zandrel sync --json` in the demo's sandbox against the demo service.
class DemoDataTest : public ::testing::Test {
 protected:
  // The order matters: port 0 lets the system pick a free port, so the server's address is known
  // only once it has started, and the sample library is built with that address.
  void SetUp() override {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "out");
    ASSERT_TRUE(server_.Start(0));
    library_ = demo::MakeSampleLibrary(server_.BaseUrl(), core::CurrentBuildInfo());
    demo::ServeSampleLibrary(server_, library_);
  }

  // Prepares the sandbox as the demo does at each start, syncs, returns items by livery id.
  std::map<int64_t, Json> Sync() {
    auto box = demo::PrepareSandbox(dir_ / "sandbox");
    EXPECT_TRUE(box);
    box_ = *box;
    // Both service addresses point at the local server, and HOME at the temporary folder, so the
    // run depends on neither the network nor the user's own files.
    ChildProcess run({zandrel::testing::ZandrelBinary(), "sync", "--json"},
                     {{"HOME", (dir_ / "home").string()},
                      {"ZANDREL_SERVICE_URL", server_.BaseUrl()},
                      {"ZANDREL_RELEASE_URL", server_.BaseUrl()}},
                     box_.root, dir_ / "out");
    // The command must end with 0 even though the sample data makes it skip one livery: a skipped
    // livery is a result, not a failed run.
    EXPECT_EQ(run.Wait(), 0) << run.Stderr();
    // With exceptions switched off, output that is not JSON gives a discarded value. That is no
    // object, so the check below reports the raw output and returns an empty map.
    auto parsed = Json::parse(run.Stdout(), nullptr, false);
    std::map<int64_t, Json> items;
    if (!parsed.is_object()) {
      ADD_FAILURE() << run.Stdout();
      return items;
    }
    for (const auto& item : parsed.at("items")) items[item.at("Id").get<int64_t>()] = item;
    return items;
  }

  // Gives the status of the named file in the item's `list`, or "" if no file has that name, so a
  // missing file shows up as a failed comparison. The list itself must exist, as at() throws on an
  // unknown key.
  static std::string FileStatus(const Json& item, const std::string& list,
                                const std::string& name) {
    for (const auto& f : item.at(list)) {
      if (f.at("name") == name) return f.at("status").get<std::string>();
    }
    return "";
  }

  // Members are destroyed in reverse order, so the folder outlives the server declared after it.
  testing::TempDir dir_;
  demo::LiveryServer server_;
  demo::SampleLibrary library_;
  demo::Sandbox box_;
};

TEST_F(DemoDataTest, RecordsCoverWhatThePagesShow) {
  const Json& collections = library_.collections;
  ASSERT_GE(collections.size(), 3u);
  int with_community = 0, without = 0;
  for (const auto& c : collections) {
    (c.at("community").at("title").get<std::string>().empty() ? without : with_community)++;
  }
  EXPECT_GE(with_community, 1);
  EXPECT_GE(without, 1);
  EXPECT_FALSE(library_.user.at("displayName").get<std::string>().empty());

  auto ids = library_.LiveryIds();
  EXPECT_GE(ids.size(), 12u);
  std::set<std::string> artist_types;
  int authors_without_avatar = 0, with_preview = 0;
  for (int64_t id : ids) {
    Json l = library_.Livery(id);
    artist_types.insert(l.at("artist").value("type", ""));
    authors_without_avatar += l.at("author").contains("avatar") ? 0 : 1;
    with_preview += l.at("preview").at("medium").get<std::string>().empty() ? 0 : 1;
  }
  EXPECT_TRUE(artist_types.contains("myself"));
  EXPECT_TRUE(artist_types.contains("commissioned"));
  EXPECT_GE(artist_types.size(), 3u);  // and another kind
  EXPECT_GE(authors_without_avatar, 1);
  EXPECT_GE(with_preview, 12);

  // Counts over the lists of all collections, so a livery that two collections list counts once
  // for each and the sum must be 2.
  int listings = 0;
  for (const auto& [collection, list] : library_.liveries) {
    for (const auto& l : list) listings += l.at("id") == demo::kSharedLiveryId ? 1 : 0;
  }
  EXPECT_EQ(listings, 2);

  // Every preview and file is served, and the manifest names the running build.
  httplib::Client client("127.0.0.1", server_.port());
  // The record holds a full address but the client wants only a path: cutting off as many
  // characters as the base address has leaves the part from the slash on.
  auto preview =
      client.Get(library_.Livery(2001).at("preview").at("medium").get<std::string>().substr(
          server_.BaseUrl().size()));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->status, 200);
  EXPECT_EQ(preview->get_header_value("Content-Type"), "image/svg+xml");
  auto manifest = client.Get("/current.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(Json::parse(manifest->body).at("version"), core::CurrentBuildInfo().Version);
  // Unlike the preview and the manifest above, this request carries the demo's key.
  auto cars = client.Get("/api/cars", {{"Api-Key", std::string(demo::kDemoApiKey)}});
  ASSERT_TRUE(cars);
  EXPECT_GE(Json::parse(cars->body).size(), 5u);
}

TEST_F(DemoDataTest, FirstAndSecondSyncShowTheDeliberateCases) {
  auto first = Sync();
  ASSERT_EQ(first.size(), library_.LiveryIds().size());
  for (const auto& [id, item] : first) {
    SCOPED_TRACE(id);
    if (id == demo::kNoDdsLiveryId) {
      EXPECT_EQ(item.at("Status"), "Skipped");
      // "Updated" on a first sync means that the livery counts as already there: the freshly
      // prepared sandbox must hold a file of it that the sync then reports as removed.
      EXPECT_EQ(item.at("StatusMessage"), "Missing decals_1.dds");
    } else if (id == demo::kWithdrawnLiveryId) {
      EXPECT_EQ(item.at("Status"), "Updated");
      EXPECT_EQ(FileStatus(item, "LiveryFiles", std::string(demo::kWithdrawnFileName)), "removed");
    } else {
      EXPECT_EQ(item.at("Status"), "Created");
    }
  }
  // The garage: the same car file, a changed one, and one still to download.
  EXPECT_EQ(FileStatus(first[2001], "CarFiles", "Nordlicht_Motorsport_7.json"), "unchanged");
  EXPECT_EQ(FileStatus(first[2003], "CarFiles", "Blue_Hour_Racing_24.json"), "update_pending");
  EXPECT_EQ(FileStatus(first[2002], "CarFiles", "Rosso_Corsa_Sprint_51.json"), "new");
  std::string car = testing::ReadFile(box_.cars_folder / "Nordlicht_Motorsport_7.json");
  ASSERT_GE(car.size(), 4u);
  // The length is given because the text ends in a zero byte, at which a plain C string would
  // stop: two bytes of byte order mark, then "{" as 7B 00.
  EXPECT_EQ(car.substr(0, 4), std::string("\xFF\xFE{\0", 4));  // UTF-16 LE with BOM
  EXPECT_TRUE(fs::exists(box_.livery_folder / "Nordlicht_Motorsport_7" / "zandrel.txt"));
  EXPECT_FALSE(fs::exists(box_.livery_folder / "Verde_Lampo_63"));

  // The demo's second start: everything unchanged but its two deliberate cases.
  auto second = Sync();
  std::map<std::string, int> statuses;
  // A status not seen before starts at 0 and adds its own key, so one stray "Created" is enough to
  // make the comparison of the whole map fail. With 15 items, 13 must be unchanged.
  for (const auto& [id, item] : second) ++statuses[item.at("Status").get<std::string>()];
  EXPECT_EQ(
      statuses,
      (std::map<std::string, int>{
          {"Skipped", 1}, {"Unchanged", static_cast<int>(second.size()) - 2}, {"Updated", 1}}));
}

// `zandrel demo` with a temporary home and no display: sync, then browser mode until Ctrl-C.
TEST(DemoCommandTest, ServesTheDemoAndWritesOnlyIntoItsSandbox) {
  testing::TempDir dir;
  for (const char* sub : {"home", "work", "out", "bin"}) fs::create_directories(dir / sub);
  // A browser that records the address instead of opening it.
  testing::WriteFile(dir / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
  // A search through PATH passes over a file without the execute bit and would go on to an
  // installed xdg-open.
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ChildProcess run({zandrel::testing::ZandrelBinary(), "demo"},
                   {{"HOME", (dir / "home").string()},
                    {"DISPLAY", ""},
                    {"WAYLAND_DISPLAY", ""},
                    {"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}},
                   dir / "work", dir / "out");
  ASSERT_TRUE(run.WaitForOutput("The app is served on")) << run.Stdout() << run.Stderr();
  // A snapshot: whatever is looked for in it below must have been printed by the time the awaited
  // text appeared.
  std::string out = run.Stdout();
  fs::path sandbox = dir / "home" / ".local" / "share" / "zandrel" / "demo";
  EXPECT_NE(out.find("sandbox:       " + sandbox.string()), std::string::npos) << out;
  EXPECT_NE(out.find("The liveries are in " + (sandbox / "Documents").string()), std::string::npos);

  // The page's calls reach the synced items and the demo user.
  std::smatch m;
  // Group 1 is the port and group 2 the token. The match keeps iterators into `out`, and m[0] is
  // still read after the restart, so `out` must not be changed or reassigned; later output goes
  // into `after`.
  ASSERT_TRUE(
      std::regex_search(out, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")));
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  httplib::Headers auth = {{"Authorization", "Bearer " + m[2].str()}};
  auto count = client.Post("/bridge/call", auth,
                           R"({"object":"sync","method":"GetSyncItemsCount","args":[]})",
                           "application/json");
  ASSERT_TRUE(count);
  // This test starts no sync itself, so the items must come from the sync that the demo ran on its
  // own.
  EXPECT_EQ(Json::parse(count->body).at("result"), 15);
  auto user =
      client.Post("/bridge/call", auth,
                  R"({"object":"checks","method":"GetCurrentUser","args":[]})", "application/json");
  ASSERT_TRUE(user);
  EXPECT_EQ(Json::parse(user->body).at("result").at("displayName"), "Demo Driver");

  // The page's links lead to the demo service, which answers them with pages of its own.
  std::smatch service_match;
  // Group 1 is the whole address, compared with the one in the page, and group 2 only the port,
  // for the client.
  ASSERT_TRUE(std::regex_search(out, service_match,
                                std::regex(R"(demo service:  (http://127\.0\.0\.1:(\d+)))")));
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  // The closing quote is part of the search, so that port 4000 would not match an address with
  // port 40001.
  EXPECT_NE(page->body.find(R"("serviceUrl":")" + service_match[1].str() + "\""),
            std::string::npos);
  httplib::Client site("127.0.0.1", std::stoi(service_match[2]));
  for (const char* path : {"/faq", "/discord", "/user/collections", "/client"}) {
    auto res = site.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_NE(res->body.find(std::string("<code>") + path + "</code>"), std::string::npos)
        << path << ": " << res->body;
  }
  // %3C is an encoded "<". The page shows the decoded path, so it has to escape it again, or the
  // path could put markup into the page.
  auto escaped = site.Get("/a%3Cb");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->body.find("a<b"), std::string::npos);
  EXPECT_NE(escaped->body.find("a&lt;b"), std::string::npos);
  // Paths under /api/ without an answer must stay errors and not get one of the pages that the
  // paths above get.
  auto api = site.Get("/api/nothing");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 404);

  // A change of the debug mode restarts the demo. It comes back in the same process (so
  // Ctrl-C still reaches it), on the same address with the same token, in the same sandbox
  // with the change kept, and its demo service on the same address.
  auto call = [&](std::string_view object, std::string_view method, Json args) {
    // Sends one bridge call with the client and token from before the restart. The result is false
    // if no answer came, which the polling below relies on.
    return client.Post("/bridge/call", auth,
                       Json{{"object", object}, {"method", method}, {"args", args}}.dump(),
                       "application/json");
  };
  auto loaded = call("settings", "LoadSettings", Json::array());
  ASSERT_TRUE(loaded);
  Json settings = Json::parse(loaded->body).at("result");
  // Changes one field of the settings just loaded and sends the whole object back, so that the
  // other values stay as they were.
  settings["LogLevel"] = "debug";
  auto saved = call("settings", "SaveSettings", Json::array({settings}));
  ASSERT_TRUE(saved);
  ASSERT_EQ(Json::parse(saved->body).at("result").at("success"), true) << saved->body;
  call("update", "Restart", Json::array());  // the answer breaks off with the old program
  // Waiting for this text first keeps the old program, which may still answer for a moment, from
  // being taken for the restarted one.
  ASSERT_TRUE(run.WaitForOutput("zandrel demo restarted")) << run.Stdout() << run.Stderr();
  std::optional<Json> reloaded;
  // Up to 300 tries with pauses of 100 ms, so about 30 seconds plus the time of the calls. A
  // refused connection or a status other than 200 means not ready yet.
  for (int i = 0; i < 300 && !reloaded; ++i) {
    if (auto res = call("settings", "LoadSettings", Json::array()); res && res->status == 200) {
      reloaded = Json::parse(res->body).at("result");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(reloaded) << run.Stdout() << run.Stderr();
  EXPECT_EQ(reloaded->at("LogLevel"), "debug");
  user = call("checks", "GetCurrentUser", Json::array());
  ASSERT_TRUE(user);
  EXPECT_EQ(Json::parse(user->body).at("result").at("displayName"), "Demo Driver");
  std::string after = run.Stdout();
  // Starting at offset 1 passes over the heading at the very start of the output, so only a
  // repeated one is found.
  EXPECT_EQ(after.find("zandrel demo\n", 1), std::string::npos) << "a second terminal sync";
  // rfind looks for the last line with the old address and token, find for the first such line.
  // Had the demo printed it only once, both would give the same position and the check would fail.
  EXPECT_NE(after.rfind("The app is served on " + m[0].str()), after.find("The app is served on "))
      << after;
  EXPECT_FALSE(fs::exists(sandbox / "data" / "zandrel" / "demo")) << "the sandbox nested in itself";

  // The signal goes to the process started at the top, so this also shows that the restart kept
  // that process; exit code 0 means that it shut down in order.
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 0) << run.Stderr();

  // Listed only after the process has ended, so that files written during shutdown are seen too.
  for (const auto& [entry, size] : testing::ListTree(dir.path())) {
    bool inside = entry.starts_with("home/.local/share/zandrel/demo") || entry.starts_with("out") ||
                  entry.starts_with("bin");
    // These folders are compared by their full names, not by prefix: they may exist on the way to
    // the sandbox, but a file such as home/.local/share/zandrel/log, or anything inside work,
    // fails the test.
    bool parent = entry == "home" || entry == "home/.local" || entry == "home/.local/share" ||
                  entry == "home/.local/share/zandrel" || entry == "work";
    EXPECT_TRUE(inside || parent) << entry << " was written outside the sandbox";
  }
}

}  // namespace
}  // namespace zandrel
