#include "api/records.h"

#include <gtest/gtest.h>

#include "core/json_util.h"

namespace zandrel::api {
namespace {

std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(RecordsTest, LiveryWithoutFileListsEncodesWithoutThoseKeys) {
  auto livery = json_util::DecodeText<Livery>(R"({
    "id": 5, "uuid": "u-5", "title": "Blue", "url": "https://x/l/5", "created": 1, "changed": 2,
    "author": {"name": "Ann", "url": "https://x/u/ann"}, "artist": {}, "car": "bmw_m4_gt3",
    "preview": {"medium": "m.png"}})");
  ASSERT_TRUE(livery.has_value()) << livery.error().message;
  EXPECT_TRUE(livery->Files.empty());
  EXPECT_TRUE(livery->CarFiles.empty());

  Json written = *livery;
  EXPECT_EQ(Keys(written),
            (std::vector<std::string>{"id", "uuid", "title", "url", "created", "changed", "author",
                                      "artist", "car", "preview"}));
  EXPECT_EQ(written["author"], Json::parse(R"({"name":"Ann","url":"https://x/u/ann"})"));
  EXPECT_EQ(written["artist"], Json::object());
  EXPECT_EQ(written["preview"], Json::parse(R"({"medium":"m.png","large":"","wide":""})"));
}

TEST(RecordsTest, FullLiveryRoundTripsInKeyOrder) {
  Livery livery;
  livery.Id = -3;
  livery.Uuid = "u";
  livery.FolderName = "blue_fox";
  livery.Files.push_back(
      File{"decals.png", "Decals", {"0123"}, "https://x/f/1", "decals.png", "2024-01-02", ""});
  livery.Readme = "read me";
  livery.Description = "desc";
  livery.Title = "Blue";
  livery.Artist = Artist{"https://x/a", "Bob", "painter"};
  livery.Author.Avatar = "a.png";
  livery.Car = "car";
  livery.CarFiles.push_back(File{"car", "Car", {"abcd"}, "https://x/f/2", "car.json", "", "d"});

  Json written = livery;
  EXPECT_EQ(Keys(written),
            (std::vector<std::string>{"id", "uuid", "folder_name", "files", "readme", "description",
                                      "title", "url", "created", "changed", "author", "artist",
                                      "car", "preview", "car_files"}));
  EXPECT_EQ(Keys(written["files"][0]),
            (std::vector<std::string>{"id", "name", "checksums", "url", "filename", "lastChange"}));
  EXPECT_EQ(written["car_files"][0]["description"], "d");
  EXPECT_EQ(written["files"][0]["checksums"], Json::parse(R"({"md5":"0123"})"));
  EXPECT_EQ(Keys(written["author"]), (std::vector<std::string>{"name", "url", "avatar"}));
  EXPECT_EQ(Keys(written["artist"]), (std::vector<std::string>{"uri", "title", "type"}));

  auto back = json_util::Decode<Livery>(written);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, livery);
}

TEST(RecordsTest, CarAlwaysWritesPreview) {
  Json written = Car{};
  EXPECT_EQ(
      written.dump(),
      R"({"id":0,"uuid":"","title":"","preview":{"medium":"","large":"","wide":""},"game_id":0})");
}

TEST(RecordsTest, CollectionWritesNestedRecordsAndKeyOrder) {
  Json written = Collection{};
  EXPECT_EQ(Keys(written),
            (std::vector<std::string>{"id", "uuid", "title", "url", "created", "changed", "author",
                                      "preview", "description", "community"}));
  EXPECT_EQ(
      Keys(written["community"]),
      (std::vector<std::string>{"id", "uuid", "title", "description", "avatar", "preview", "url"}));
  EXPECT_EQ(Json(CurrentUser{}).dump(),
            R"({"id":0,"name":"","displayName":"","success":false,"autoFollowCollections":""})");
}

TEST(RecordsTest, DecodingMatchesKeysExactlyThenIgnoringCase) {
  auto car = json_util::DecodeText<Car>(
      R"({"TITLE": "loose", "title": "exact", "Game_ID": 12, "unknown": [1, 2], "uuid": null})",
      Car{.Uuid = "kept"});
  ASSERT_TRUE(car.has_value()) << car.error().message;
  EXPECT_EQ(car->Title, "exact");
  EXPECT_EQ(car->GameId, 12);
  EXPECT_EQ(car->Uuid, "kept");
}

TEST(RecordsTest, WrongTypesFailTheWholeDecode) {
  const char* cases[] = {
      R"([{"id": 1.5}])",
      R"([{"id": "7"}])",
      R"([{"title": 3}])",
      R"([{"preview": "x"}])",
      R"([{"id": 1}, {"game_id": true}])",
      R"({"id": 1})",
  };
  for (const char* text : cases) {
    auto cars = json_util::DecodeText<CarList>(text);
    EXPECT_FALSE(cars.has_value()) << text;
  }
  auto files = json_util::DecodeText<Livery>(R"({"files": [{"checksums": {"md5": 5}}]})");
  EXPECT_FALSE(files.has_value());
}

TEST(RecordsTest, CarListDecodesFromArrayAndFindsCars) {
  auto cars = json_util::DecodeText<CarList>(
      R"([{"id": 1, "title": "First", "game_id": 7}, {"id": 2, "title": "Second", "game_id": 7}])");
  ASSERT_TRUE(cars.has_value()) << cars.error().message;
  EXPECT_EQ(cars->GetCar(7).Id, 1);

  Car unknown = CarList{}.GetCar(7);
  EXPECT_EQ(unknown, (Car{.Title = "Unknown car 7", .GameId = 7}));
  EXPECT_EQ(CarList{}.GetCar(-2).Title, "Unknown car -2");
}

TEST(RecordsTest, CollectionLabel) {
  Collection c;
  c.Title = "Season 3";
  EXPECT_EQ(c.Label(), "Season 3");
  c.Community.Title = "GT Club";
  EXPECT_EQ(c.Label(), "[GT Club] Season 3");
}

TEST(RecordsTest, GetLiveryFileForNameSearchesFilesOnlyAndExactly) {
  Livery livery;
  livery.Files = {File{.Id = "decals.png", .Name = "first"},
                  File{.Id = "decals.png", .Name = "second"}};
  livery.CarFiles = {File{.Id = "car.json", .Name = "car"}};

  EXPECT_EQ(livery.GetLiveryFileForName("decals.png")->Name, "first");
  EXPECT_EQ(livery.GetLiveryFileForName("DECALS.png"), File{.Id = "DECALS.png"});
  EXPECT_EQ(livery.GetLiveryFileForName("car.json"), File{.Id = "car.json"});
}

}  // namespace
}  // namespace zandrel::api
