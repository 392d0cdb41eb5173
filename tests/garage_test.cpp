/*
 * Checks how car files are decoded, how the garage list is built from the cars folder, and how
 * single car files are downloaded, compared and removed. The tests write files into a temporary
 * documents folder and store matching items in an item manager, then list the garage or run the
 * processor, both of which work from that shared state. A recording frontend collects the events
 * and log lines, so a test can check what was announced as well as what changed on disk. It is
 * cleared after the setup wherever events are counted or listed from the start.
 */
#include "sync/garage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_util.h"
#include "demo/livery_server.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trash.h"
#include "support/fixtures.h"
#include "support/sync_fixtures.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::MakeFile;
using testing::ReadFile;
using testing::RecordingFrontend;
using testing::TempDir;
using testing::WriteFile;

// Puts a zero byte after each character, which is UTF-16 little endian for ASCII input only: "x"
// becomes 78 00. No byte order mark is added, so a caller that wants one puts it in front.
std::string Utf16Le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The same with the zero byte first, so "x" becomes 00 78.
std::string Utf16Be(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

TEST(DecodeTextByBomTest, MarksAndDefault) {
  struct Case {
    const char* what;
    std::string bytes, want;
  };
  // Strings with null bytes inside need an explicit length, or they would end at the first one.
  // The bytes 3D D8 00 DE are the units D83D DE00, the pair for U+1F600. Without a mark, "{}" (7B
  // 7D) is read as the single unit 7D7B, which is E7 B5 BB in UTF-8. A byte left over at the end
  // becomes the replacement character.
  const Case cases[] = {
      {"utf-16 le without mark", Utf16Le("{\"a\":1}"), "{\"a\":1}"},
      {"utf-16 le mark", "\xFF\xFE" + Utf16Le("x"), "x"},
      {"utf-16 be mark", "\xFE\xFF" + Utf16Be("x"), "x"},
      {"utf-8 mark", "\xEF\xBB\xBF{}", "{}"},
      {"surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"umlaut", std::string("\xE4\x00", 2), "\xC3\xA4"},
      {"lone byte", std::string("x\0y", 3), "x\xEF\xBF\xBD"},
      {"utf-8 without mark is read as utf-16", "{}", "\xE7\xB5\xBB"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::DecodeTextByBom(c.bytes), c.want) << c.what;
}

class GarageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.SetContext(frontend_.ctx());
    folders_ = acc::NewAccFolders(docs_.path().string(), "");
  }

  fs::path Cars() const { return docs_ / "Customs/Cars"; }

  // The garage is built anew on each call, so it works with the files, items and car list as they
  // are at that moment.
  std::vector<GarageItem> List() { return NewGarage(folders_, im_, cars_).ParseGarage(); }

  // An item listing one car file with the given status, as an evaluation leaves it.
  LiverySyncItem ItemWithCarFile(int64_t id, const std::string& folder, const std::string& name,
                                 const std::string& status, const std::string& url = "") {
    LiverySyncItem item;
    item.Id = id;
    item.Livery = testing::MakeLivery(id, folder);
    item.Status = "Unchanged";
    FileSyncItem file;
    file.Name = name;
    file.File = MakeFile(name, url);
    file.Status = status;
    // Status and path are set by hand, since no evaluation runs here. The path comes from the same
    // folders object that the processor is given.
    file.LocalFilePath = acc::GetPathForFileName(folders_.GetCarsFolder(), name);
    item.CarFiles = {file};
    return im_.UpdateItem(item);
  }

  TempDir docs_;
  RecordingFrontend frontend_;
  log::Logger log_;
  // Members are built in the order of their declaration, and this one takes the context of
  // frontend_, which therefore has to stay above it.
  ItemManager im_{frontend_.ctx()};
  acc::Folders folders_;
  api::CarList cars_;
};

TEST_F(GarageTest, ListsJsonFilesByName) {
  // A missing folder gives an empty array, not null and not an error.
  EXPECT_EQ(Json(List()).dump(), "[]");  // no cars folder
  std::string content = R"({"raceNumber": 7, "teamName": "Team", "carModelType": 25,
                            "customSkinName": "skin", "unknownKey": true})";
  WriteFile(Cars() / "b.json", Utf16Le(content));
  WriteFile(Cars() / "a.v2.json", "\xFF\xFE" + Utf16Le(content));
  WriteFile(Cars() / "c.json", "\xEF\xBB\xBF" + content);
  WriteFile(Cars() / "d.json", content);  // UTF-8 without mark: read as UTF-16
  // The extension has to match in lower case, so this file is left out, as are the text file and
  // the folder whose name ends in .json.
  WriteFile(Cars() / "upper.JSON", Utf16Le(content));
  WriteFile(Cars() / "notes.txt", "");
  fs::create_directories(Cars() / "folder.json");
  api::Car car;
  // Equal to carModelType in the content above; this is how an entry gets the title of its car.
  car.GameId = 25;
  car.Title = "Porsche 992 GT3 R";
  cars_ = api::CarList{{car}};

  auto garage = List();
  std::vector<std::string> names;
  for (const auto& entry : garage) names.push_back(entry.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.v2.json", "b.json", "c.json", "d.json"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(garage[i].Content.RaceNumber, 7) << names[i];
    EXPECT_EQ(garage[i].Content.TeamName, "Team") << names[i];
    EXPECT_EQ(garage[i].Car.Title, "Porsche 992 GT3 R") << names[i];
  }
  // The wrongly decoded file stays in the list with default content. Its car model is then 0,
  // which no known car has, so the title falls back to text with that number.
  EXPECT_EQ(garage[3].Content, api::CarFileContent{});
  EXPECT_EQ(garage[3].Car.Title, "Unknown car 0");
  Json entry = garage[0];
  // An entry that no item matches still carries its file and livery objects, filled with defaults,
  // so a reader finds the same keys in every case.
  EXPECT_EQ(entry["file"]["name"], "");
  EXPECT_EQ(entry["livery"]["Id"], 0);
}

TEST_F(GarageTest, OneBadCarFileLeavesTheOthersListed) {
  WriteFile(Cars() / "a_good.json", Utf16Le(R"({"raceNumber": 7, "teamName": "Team"})"));
  struct Bad {
    std::string name, bytes;
  };
  // 1e999 and -1e400 lie outside the range of a double, which ends near 1.8e308. The 70,000 nested
  // arrays could exhaust the stack of a parser that calls itself for each level.
  const Bad bad_files[] = {
      {"b_huge.json", Utf16Le(R"({"raceNumber": 1e999, "teamName": "Huge"})")},
      {"c_negative.json", Utf16Le(R"({"teamName": "Neg", "raceNumber": -1e400})")},
      {"d_deep.json", Utf16Le(std::string(70'000, '[') + std::string(70'000, ']'))},
      {"e_garbage.json", "\xFF\xFE" + Utf16Le("}{ not json")},
  };
  for (const auto& bad : bad_files) WriteFile(Cars() / bad.name, bad.bytes);
  // Bytes that are not UTF-8 behind a UTF-8 mark: read with the bad bytes replaced.
  WriteFile(Cars() / "f_latin1.json", "\xEF\xBB\xBF{\"raceNumber\": 5, \"teamName\": \"Caf\xE9\"}");
  WriteFile(Cars() / "g_good.json", Utf16Le(R"({"raceNumber": 9, "teamName": "Other"})"));

  auto garage = List();
  // One good file, four bad ones, the one with a replaced byte and another good one. The leading
  // letters fix the order, so entry i of the list is bad_files[i - 1] for i from 1 to 4.
  ASSERT_EQ(garage.size(), 7u);
  EXPECT_EQ(garage[0].Content.RaceNumber, 7);
  EXPECT_EQ(garage[6].Content.RaceNumber, 9);
  EXPECT_EQ(garage[6].Content.TeamName, "Other");
  for (size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(garage[i].Name, bad_files[i - 1].name);
    EXPECT_EQ(garage[i].Content.RaceNumber, 0) << garage[i].Name;
  }
  EXPECT_EQ(garage[5].Content.RaceNumber, 5);
  // E9 alone is not valid UTF-8, so it comes back as the replacement character EF BF BD.
  EXPECT_EQ(garage[5].Content.TeamName, "Caf\xEF\xBF\xBD");
  // Writing JSON can throw on invalid UTF-8, so one bad name could otherwise spoil the output of
  // the whole list.
  EXPECT_NO_THROW(json_util::Dump(Json(garage)));
}

TEST_F(GarageTest, JoinsRecordsAndLiveries) {
  ItemWithCarFile(1, "listed", "listed.json", "unchanged");
  // This item lists no car files. Only the folder name of its livery, which equals customSkinName,
  // can connect it to a file.
  LiverySyncItem by_skin;
  by_skin.Id = 2;
  by_skin.Livery = testing::MakeLivery(2, "my_skin");
  im_.UpdateItem(by_skin);
  WriteFile(Cars() / "listed.json", Utf16Le(R"({"customSkinName": "my_skin"})"));
  WriteFile(Cars() / "unlisted.json", Utf16Le(R"({"customSkinName": "my_skin"})"));
  WriteFile(Cars() / "unknown.json", Utf16Le(R"({"customSkinName": "nobody"})"));

  auto garage = List();
  // The order is by name, and "unknown.json" comes before "unlisted.json" because 'k' sorts before
  // 'l'.
  ASSERT_EQ(garage.size(), 3u);
  EXPECT_EQ(garage[0].File.Name, "listed.json");
  EXPECT_EQ(garage[0].Livery.Id, 1);  // the item that lists it wins over the skin name
  EXPECT_EQ(garage[1].Livery.Id, 0);  // "unknown.json"
  // A match by skin name supplies the livery but no file record, since no item lists this file.
  EXPECT_EQ(garage[2].File.Name, "");
  EXPECT_EQ(garage[2].Livery.Id, 2);
}

TEST_F(GarageTest, SyncingACarFileStoresEveryStep) {
  demo::LiveryServer server;
  ASSERT_TRUE(server.Start().has_value());
  server.SetFile("/car.json", "{\"raceNumber\": 3}");
  ItemWithCarFile(1, "liv", "car.json", "new", server.Url("/car.json"));
  // Storing the item may already have sent events; clearing them leaves only those of the
  // processing.
  frontend_.Clear();
  NewCarFileProcessor(im_, folders_, log_).Process("car.json");
  std::vector<std::string> statuses;
  for (const auto& e : frontend_.Events("liverySyncItem:put")) {
    statuses.push_back(e.args[0]["CarFiles"][0]["status"].get<std::string>() + " / " +
                       e.args[0]["CarFiles"][0]["status_message"].get<std::string>());
  }
  // Each step is stored in the item and announced, so the page sees "creating" before the download
  // ends and "created" after it.
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"creating / Creating file", "created / Downloaded file"}));
  // The bytes are kept as they were served, here UTF-8 without a mark; the download does not
  // convert them.
  EXPECT_EQ(ReadFile(Cars() / "car.json"), "{\"raceNumber\": 3}");

  // A record in another status is refused with a warning and nothing stored.
  for (const char* status : {"unchanged", "empty", "failed"}) {
    ItemWithCarFile(2, "other", "other.json", status, server.Url("/car.json"));
    frontend_.Clear();
    NewCarFileProcessor(im_, folders_, log_).Process("other.json");
    EXPECT_TRUE(frontend_.Events().empty()) << status;
    EXPECT_NE(frontend_.LogText().find(std::string("Car file other.json is not in a state to be "
                                                   "processed - status ") +
                                       status + " given"),
              std::string::npos);
  }
  NewCarFileProcessor(im_, folders_, log_).Process("nobody.json");
  EXPECT_NE(frontend_.LogText().find("Car file nobody.json not found in item manager"),
            std::string::npos);
}

// Before an update, the race numbers of the player's car file and of the service's; the service's
// file is fetched into a folder of its own, which goes again, and nothing else changes.
TEST_F(GarageTest, ComparingACarFileChangesNothing) {
  demo::LiveryServer server;
  ASSERT_TRUE(server.Start().has_value());
  server.SetFile("/car.json", "\xFF\xFE" + Utf16Le(R"({"raceNumber": 34})"));
  server.SetFile("/broken.json", "not a car file");
  TempDir scratch;
  WriteFile(Cars() / "car.json", "\xFF\xFE" + Utf16Le(R"({"raceNumber": 12})"));
  WriteFile(Cars() / "broken.json", "\xFF\xFE" + Utf16Le(R"({"raceNumber": 5})"));

  struct Case {
    const char* name;  // the car file's name on disk and in the item
    std::string url;
    std::optional<int64_t> local;
    std::optional<int64_t> fetched;
    const char* problem;  // a part of the problem; "" for none
  };
  // Either side can be missing without affecting the other: broken.json still reports 5 from the
  // local file although the fetched one cannot be parsed. An item without an address gets a
  // problem text of its own.
  const Case cases[] = {
      {"car.json", server.Url("/car.json"), 12, 34, ""},
      {"new.json", server.Url("/car.json"), std::nullopt, 34, ""},
      {"refused.json", server.Url("/missing.json"), std::nullopt, std::nullopt, "404"},
      {"broken.json", server.Url("/broken.json"), 5, std::nullopt, "error parsing json"},
      {"withdrawn.json", "", std::nullopt, std::nullopt, "offers no download"},
  };
  // Each case gets its own id and folder, so its item does not replace that of an earlier case.
  int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItemWithCarFile(id++, std::string("liv") + c.name, c.name, "update_pending", c.url);
    CarFileComparison compared =
        NewCarFileProcessor(im_, folders_, log_).Compare(c.name, scratch.path());
    EXPECT_EQ(compared.Name, c.name);
    EXPECT_EQ(compared.LocalRaceNumber, c.local);
    EXPECT_EQ(compared.NewRaceNumber, c.fetched);
    if (*c.problem == '\0') {
      EXPECT_EQ(compared.Problem, "");
    } else {
      EXPECT_NE(compared.Problem.find(c.problem), std::string::npos) << compared.Problem;
    }
    // The fetched copy is gone after every case, including those in which the download or the
    // parsing failed.
    EXPECT_TRUE(fs::is_empty(scratch.path()));
  }
  EXPECT_EQ(ReadFile(Cars() / "car.json"), "\xFF\xFE" + Utf16Le(R"({"raceNumber": 12})"));
  EXPECT_FALSE(fs::exists(Cars() / "new.json"));
  EXPECT_NE(NewCarFileProcessor(im_, folders_, log_)
                .Compare("nobody.json", scratch.path())
                .Problem.find("No followed livery lists"),
            std::string::npos);
  EXPECT_EQ(
      Json(NewCarFileProcessor(im_, folders_, log_).Compare("car.json", scratch.path())),
      Json::parse(R"({"name":"car.json","localRaceNumber":12,"newRaceNumber":34,"problem":""})"));
}

TEST_F(GarageTest, RemovingCarFiles) {
  WriteFile(Cars() / "listed.json", "x");
  ItemWithCarFile(1, "liv", "listed.json", "unchanged");
  frontend_.Clear();
  NewCarFileProcessor(im_, folders_, log_).RemoveFile("listed.json");
  EXPECT_FALSE(fs::exists(Cars() / "listed.json"));
  auto file = std::get<0>(im_.GetCarFile("listed.json"));
  EXPECT_EQ(file.Status, "removed");
  EXPECT_EQ(file.StatusMessage, "Removed file");
  // A listed file shows its new state through its item, so no garage event is sent. A loose file
  // has no item to carry the change and needs the event, as the next step shows.
  EXPECT_TRUE(frontend_.Events("garage:update").empty());

  WriteFile(Cars() / "loose.json", "x");
  NewCarFileProcessor(im_, folders_, log_).RemoveFile("loose.json");
  EXPECT_FALSE(fs::exists(Cars() / "loose.json"));
  EXPECT_EQ(frontend_.Events("garage:update").size(), 1u);

  NewCarFileProcessor(im_, folders_, log_).RemoveFile("missing.json");
  // The event is sent even though nothing could be removed, so the count goes from 1 to 2 and the
  // page can drop an entry that no longer exists.
  EXPECT_EQ(frontend_.Events("garage:update").size(), 2u);
  EXPECT_NE(frontend_.LogText().find("Could not remove file " +
                                     platform::NativePath((Cars() / "missing.json").string())),
            std::string::npos);

  // A name from the page never leaves the cars folder.
  WriteFile(docs_ / "Customs/keep.json", "keep");
  // Joined to the cars folder, this name would lead to Customs/keep.json one level up. It is
  // refused before anything is deleted, but the garage event still follows.
  NewCarFileProcessor(im_, folders_, log_).RemoveFile("../keep.json");
  EXPECT_TRUE(fs::exists(docs_ / "Customs/keep.json"));
  EXPECT_EQ(frontend_.Events("garage:update").size(), 3u);
  EXPECT_NE(frontend_.LogText().find("Refused file name \"../keep.json\""), std::string::npos);

  // With the trash on, listed and loose car files alike go there, and the status says so.
  WriteFile(Cars() / "listed.json", "listed");
  ItemWithCarFile(1, "liv", "listed.json", "unchanged");
  WriteFile(Cars() / "loose.json", "loose");
  // The last argument turns the trash on; the calls above leave it out and delete the file.
  NewCarFileProcessor(im_, folders_, log_, true).RemoveFile("listed.json");
  NewCarFileProcessor(im_, folders_, log_, true).RemoveFile("loose.json");
  EXPECT_EQ(std::get<0>(im_.GetCarFile("listed.json")).StatusMessage,
            std::string(platform::kMovedToTrash));
  EXPECT_FALSE(fs::exists(Cars() / "listed.json"));
  EXPECT_FALSE(fs::exists(Cars() / "loose.json"));
}

}  // namespace
}  // namespace zandrel::sync
