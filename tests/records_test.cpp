/*
 * Pins the JSON form of the api records and the lookups made on them. Some tests decode or build a
 * single record and compare its keys, its round trip or the result of a lookup. The rest is driven
 * by a table: each row holds a record's texts and a function made for its type that reads a text
 * and writes it back. One test walks the rows and, for each key of a row's full text, derives
 * inputs with that key missing, null, spelled in capitals or of a wrong type. Results are compared
 * as text, so the order of keys counts as much as the values.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"

namespace zandrel::api {
namespace {

// Returns the keys in the order in which the object keeps them. The expected lists are not
// alphabetical, so the comparisons rely on Json keeping the order of insertion.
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
  // Besides the two file lists, the empty folder name, readme and description are left out, while
  // numbers and the other texts have their keys even when unset.
  EXPECT_EQ(Keys(written),
            (std::vector<std::string>{"id", "uuid", "title", "url", "created", "changed", "author",
                                      "artist", "car", "preview"}));
  EXPECT_EQ(written["author"], Json::parse(R"({"name":"Ann","url":"https://x/u/ann"})"));
  // An artist without any data becomes an empty object, but its key stays. The preview below does
  // the opposite and writes all three sizes, empty or not.
  EXPECT_EQ(written["artist"], Json::object());
  EXPECT_EQ(written["preview"], Json::parse(R"({"medium":"m.png","large":"","wide":""})"));
}

TEST(RecordsTest, FullLiveryRoundTripsInKeyOrder) {
  Livery livery;
  livery.Id = -3;
  livery.Uuid = "u";
  livery.FolderName = "blue_fox";
  // The last value, the description, is empty, so the key list for this file further down ends at
  // lastChange. The car file has "d" there and writes the key.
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
  // Keys left out for being empty lose nothing, because reading without them gives the same empty
  // fields again.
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
  // Nested records are written even when nothing in them is set, so a reader finds the author,
  // preview and community objects in each collection.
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
  // The loose "TITLE" comes first and still loses to the exact "title", so the order in the text
  // does not decide. "Game_ID" has no exact rival and is taken for game_id. The null leaves "kept"
  // from the starting record in place.
  auto car = json_util::DecodeText<Car>(
      R"({"TITLE": "loose", "title": "exact", "Game_ID": 12, "unknown": [1, 2], "uuid": null})",
      Car{.Uuid = "kept"});
  ASSERT_TRUE(car.has_value()) << car.error().message;
  EXPECT_EQ(car->Title, "exact");
  EXPECT_EQ(car->GameId, 12);
  EXPECT_EQ(car->Uuid, "kept");
}

TEST(RecordsTest, WrongTypesFailTheWholeDecode) {
  // The first five are lists with one bad value, and the last is an object where a list is due. In
  // the fifth the first car is fine, yet the whole list is refused, so no partial result comes
  // back.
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
  // The wrong value sits three levels down, in the checksums of a file of a livery, and still
  // fails the outermost record.
  auto files = json_util::DecodeText<Livery>(R"({"files": [{"checksums": {"md5": 5}}]})");
  EXPECT_FALSE(files.has_value());
}

TEST(RecordsTest, CarListDecodesFromArrayAndFindsCars) {
  auto cars = json_util::DecodeText<CarList>(
      R"([{"id": 1, "title": "First", "game_id": 7}, {"id": 2, "title": "Second", "game_id": 7}])");
  ASSERT_TRUE(cars.has_value()) << cars.error().message;
  // Both cars have game id 7, and the first in the list wins.
  EXPECT_EQ(cars->GetCar(7).Id, 1);

  Car unknown = CarList{}.GetCar(7);
  // An unknown id does not fail: the caller gets a car that holds the asked id and a title made
  // from it, with everything else at its default. This also covers negative ids.
  EXPECT_EQ(unknown, (Car{.Title = "Unknown car 7", .GameId = 7}));
  EXPECT_EQ(CarList{}.GetCar(-2).Title, "Unknown car -2");
}

TEST(RecordsTest, CollectionLabel) {
  Collection c;
  c.Title = "Season 3";
  // With no community title the label is the bare title, without empty brackets before it.
  EXPECT_EQ(c.Label(), "Season 3");
  c.Community.Title = "GT Club";
  EXPECT_EQ(c.Label(), "[GT Club] Season 3");
}

TEST(RecordsTest, GetLiveryFileForNameSearchesFilesOnlyAndExactly) {
  Livery livery;
  // Two files share an id so that the test can tell which is returned: the first.
  livery.Files = {File{.Id = "decals.png", .Name = "first"},
                  File{.Id = "decals.png", .Name = "second"}};
  livery.CarFiles = {File{.Id = "car.json", .Name = "car"}};

  EXPECT_EQ(livery.GetLiveryFileForName("decals.png")->Name, "first");
  // The search respects letter case. A miss gives a file that has only the asked name as its id,
  // so callers cannot take a returned file as proof that it was listed.
  EXPECT_EQ(livery.GetLiveryFileForName("DECALS.png"), File{.Id = "DECALS.png"});
  // The car's own files are not searched, so this name is a miss although it is in CarFiles.
  EXPECT_EQ(livery.GetLiveryFileForName("car.json"), File{.Id = "car.json"});
}

// How each record reads and writes its JSON, pinned field by field: a table of records with
// every field set (written back exactly, in this key order), the text an empty record writes,
// and keys the record ignores. Each row is read whole, with keys missing, null, in another
// letter case or of the wrong type, and with keys it does not know.
struct RecordRow {
  const char* name;
  const char* full;     // every field set, as the record writes it
  const char* empty;    // what a record read from {} writes
  const char* ignored;  // keys the record does not read; nullptr: kIgnoredKeys
  // Reads `text` over a record first read from `initial` (when given) and writes the result.
  Expected<std::string> (*read_write)(std::string_view text, const char* initial);
  // Whether reading over a record keeps the fields the text does not name (a shared file is
  // always made anew).
  bool keeps_unnamed = true;
};

// "idx" starts like "id" and holds a boolean. A reader that matched only the beginning of a key
// would take it for the number and fail.
constexpr const char* kIgnoredKeys = R"({"extra": [1, {"x": null}], "idx": true})";

// Makes one function for each record type with the same signature, so rows of different types fit
// in one table. An error in `initial` is returned like one in the text; otherwise the first record
// is moved in as the start of the second read, which shows what that read keeps and what it
// replaces.
template <typename T>
Expected<std::string> ReadWrite(std::string_view text, const char* initial) {
  T start{};
  if (initial != nullptr) {
    auto first = json_util::DecodeText<T>(initial);
    if (!first) return std::unexpected(first.error());
    start = std::move(*first);
  }
  auto decoded = json_util::DecodeText<T>(text, std::move(start));
  if (!decoded) return std::unexpected(decoded.error());
  return json_util::Dump(Json(*decoded));
}

// Neighbouring string literals are joined by the compiler, so these pieces build the longer rows
// without repeating their text. They are undefined again after the table.
#define ZANDREL_PREVIEW R"({"medium":"m.png","large":"l.png","wide":"w.png"})"
#define ZANDREL_AUTHOR R"({"name":"Ann","url":"https://x/u/ann","avatar":"ann.png"})"
#define ZANDREL_COMMUNITY                                                                                         \
  R"({"id":2,"uuid":"c-2","title":"GT Club","description":"club","avatar":"club.png","preview":)" ZANDREL_PREVIEW \
  R"(,"url":"https://x/c/2"})"
#define ZANDREL_FILE                                                                              \
  R"({"id":"decals.png","name":"Decals","checksums":{"md5":"0123456789abcdef0123456789abcdef"},)" \
  R"("url":"https://x/f/1","filename":"decals.png","lastChange":"2024-01-02","description":"d"})"

// A new field has to be added to `full`, and to `empty` if it is written while unset. The test
// takes its keys from `full`, so a field left out there gets no check for missing, null, letter
// case or type. Its value must differ from the default, or its absence could not be seen in the
// result.
const RecordRow kRecordRows[] = {
    {"ImageVariants", ZANDREL_PREVIEW, R"({"medium":"","large":"","wide":""})", nullptr,
     ReadWrite<ImageVariants>},
    {"Author", ZANDREL_AUTHOR, R"({"name":"","url":""})", nullptr, ReadWrite<Author>},
    {"Artist", R"({"uri":"https://x/a","title":"Bob","type":"painter"})", "{}", nullptr,
     ReadWrite<Artist>},
    {"Car",
     R"({"id":1,"uuid":"car-1","title":"BMW M4 GT3","preview":)" ZANDREL_PREVIEW
     R"(,"game_id":30})",
     R"({"id":0,"uuid":"","title":"","preview":{"medium":"","large":"","wide":""},"game_id":0})",
     nullptr, ReadWrite<Car>},
    {"Community", ZANDREL_COMMUNITY,
     R"({"id":0,"uuid":"","title":"","description":"","avatar":"",)"
     R"("preview":{"medium":"","large":"","wide":""},"url":""})",
     nullptr, ReadWrite<Community>},
    {"Collection",
     R"({"id":3,"uuid":"col-3","title":"Season 3","url":"https://x/col/3","created":10,)"
     R"("changed":-11,"author":)" ZANDREL_AUTHOR R"(,"preview":)" ZANDREL_PREVIEW
     R"(,"description":"all cars","community":)" ZANDREL_COMMUNITY "}",
     R"({"id":0,"uuid":"","title":"","url":"","created":0,"changed":0,)"
     R"("author":{"name":"","url":""},"preview":{"medium":"","large":"","wide":""},)"
     R"("description":"","community":{"id":0,"uuid":"","title":"","description":"","avatar":"",)"
     R"("preview":{"medium":"","large":"","wide":""},"url":""}})",
     nullptr, ReadWrite<Collection>},
    {"Checksums", R"({"md5":"0123456789abcdef0123456789abcdef"})", R"({"md5":""})", nullptr,
     ReadWrite<Checksums>},
    {"File", ZANDREL_FILE,
     R"({"id":"","name":"","checksums":{"md5":""},"url":"","filename":"","lastChange":""})",
     nullptr, ReadWrite<File>},
    {"SharedFile", ZANDREL_FILE,
     R"({"id":"","name":"","checksums":{"md5":""},"url":"","filename":"","lastChange":""})",
     nullptr, ReadWrite<SharedFile>, false},
    {"Livery",
     R"({"id":5,"uuid":"l-5","folder_name":"blue_fox","files":[)" ZANDREL_FILE "," ZANDREL_FILE
     R"(],"readme":"read me","description":"desc","title":"Blue","url":"https://x/l/5",)"
     R"("created":1,"changed":2,"author":)" ZANDREL_AUTHOR
     R"(,"artist":{"uri":"https://x/a","title":"Bob","type":"painter"},"car":"bmw_m4_gt3",)"
     R"("preview":)" ZANDREL_PREVIEW R"(,"car_files":[)" ZANDREL_FILE "]}",
     R"({"id":0,"uuid":"","title":"","url":"","created":0,"changed":0,)"
     R"("author":{"name":"","url":""},"artist":{},"car":"",)"
     R"("preview":{"medium":"","large":"","wide":""}})",
     nullptr, ReadWrite<Livery>},
    // The check's outcome is the client's own: the service cannot set it.
    {"CurrentUser",
     R"({"id":4,"name":"driver","displayName":"Driver Four","success":true,)"
     R"("autoFollowCollections":"yes"})",
     R"({"id":0,"name":"","displayName":"","success":false,"autoFollowCollections":""})",
     R"({"extra": 1, "error": 5, "key_refused": "yes", "Error": "refused"})",
     ReadWrite<CurrentUser>},
};

#undef ZANDREL_PREVIEW
#undef ZANDREL_AUTHOR
#undef ZANDREL_COMMUNITY
#undef ZANDREL_FILE

// Values of another JSON type than `value`, each of which the record must refuse.
std::vector<Json> WrongTypes(const Json& value) {
  // Null is in none of the lists because it counts as a missing key, not as a wrong type. The
  // parser stores 10 as unsigned and -11 as a signed integer, hence the two number labels
  // together.
  switch (value.type()) {
    case Json::value_t::string:
      return {1, true, Json::array(), Json::object()};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // 1.5 is a JSON number too, but a whole-number field must refuse it and not round it.
      return {"1", 1.5, true, Json::array(), Json::object()};
    case Json::value_t::boolean:
      return {1, "true", Json::object()};
    case Json::value_t::object:
      return {"x", 1, Json::array()};
    case Json::value_t::array:
      // The last value is a list, as it should be, but holds a number where the record wants
      // objects, so the elements are checked as well.
      return {"x", Json::object(), Json::array({1})};
    default:
      return {};
  }
}

std::string Upper(std::string text) {
  // std::toupper is defined only for values of unsigned char and EOF, so a char that may be
  // negative is converted first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(RecordsTest, EveryRecordReadsAndWritesItsFieldsAsBefore) {
  for (const RecordRow& row : kRecordRows) {
    SCOPED_TRACE(row.name);
    const Json full = Json::parse(row.full);
    // Results are compared with this text as strings. A stray blank in the table would make each
    // later comparison fail for the wrong reason, so the row is checked before it is used.
    ASSERT_EQ(json_util::Dump(full), row.full) << "the table's text is written compactly";

    auto whole = row.read_write(row.full, nullptr);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(*whole, row.full);
    // A top-level null is read like an empty object and leaves a fresh record as it was.
    for (const char* empty : {"{}", "null"}) {
      auto read = row.read_write(empty, nullptr);
      ASSERT_TRUE(read.has_value()) << empty << ": " << read.error().message;
      EXPECT_EQ(*read, row.empty) << empty;
    }
    // Other values that are not objects are errors. Even the empty list is refused and not taken
    // for an empty object.
    for (const char* not_object : {"5", R"("x")", "[]", "true"}) {
      EXPECT_FALSE(row.read_write(not_object, nullptr).has_value()) << not_object;
    }

    Json with_ignored = full;
    const Json ignored_keys = Json::parse(row.ignored ? row.ignored : kIgnoredKeys);
    // The extra keys are added to an otherwise full record. For CurrentUser they include "error"
    // with a number and "Error" with a text, so reading either one would end in a type error or
    // change the written result.
    for (const auto& [key, value] : ignored_keys.items()) with_ignored[key] = value;
    auto ignored = row.read_write(with_ignored.dump(), nullptr);
    ASSERT_TRUE(ignored.has_value()) << ignored.error().message;
    EXPECT_EQ(*ignored, row.full) << "keys the record does not read";

    for (const auto& [key, value] : full.items()) {
      SCOPED_TRACE(key);
      // Missing or null: the field keeps what it held.
      Json missing = full;
      // Only keys of the outermost object are removed. Nested records have rows of their own where
      // their keys are covered.
      missing.erase(key);
      auto empty_missing = row.read_write(missing.dump(), nullptr);
      ASSERT_TRUE(empty_missing.has_value()) << empty_missing.error().message;
      // If the result equalled the full text, the table's value would be the default and the
      // checks below could not tell a kept field from a reset one.
      EXPECT_NE(*empty_missing, row.full) << "the key is read";
      // Reading over a full record normally gives the full text again, as the unnamed field keeps
      // its value. For SharedFile the start is dropped, so the result is the same as from a fresh
      // record: without "name", the name is empty.
      const std::string unnamed = row.keeps_unnamed ? row.full : *empty_missing;
      auto kept = row.read_write(missing.dump(), row.full);
      ASSERT_TRUE(kept.has_value()) << kept.error().message;
      EXPECT_EQ(*kept, unnamed);

      Json null_value = full;
      null_value[key] = nullptr;
      // Null over a full record has to act just like the missing key, and the fresh record below
      // gets the same comparison.
      auto kept_null = row.read_write(null_value.dump(), row.full);
      ASSERT_TRUE(kept_null.has_value()) << kept_null.error().message;
      EXPECT_EQ(*kept_null, unnamed);
      auto empty_null = row.read_write(null_value.dump(), nullptr);
      ASSERT_TRUE(empty_null.has_value()) << empty_null.error().message;
      EXPECT_EQ(*empty_null, *empty_missing);

      // Another letter case names the same field.
      Json other_case;
      // Builds the object anew in place of erasing and adding, so the renamed key keeps its
      // position: "game_id" becomes "GAME_ID" at the same spot. The result still has the record's
      // own spelling.
      for (const auto& [k, v] : full.items()) other_case[k == key ? Upper(k) : k] = v;
      auto read_other_case = row.read_write(other_case.dump(), nullptr);
      ASSERT_TRUE(read_other_case.has_value()) << read_other_case.error().message;
      EXPECT_EQ(*read_other_case, row.full);

      for (const Json& wrong : WrongTypes(value)) {
        Json bad = full;
        // One key at a time gets a wrong value, so the refusal and the field named in the message
        // can be traced to it.
        bad[key] = wrong;
        auto refused = row.read_write(bad.dump(), nullptr);
        ASSERT_FALSE(refused.has_value()) << bad.dump();
        EXPECT_NE(refused.error().message.find("json: cannot unmarshal "), std::string::npos)
            << refused.error().message;
        // The message has to name the field by its JSON key, not by the name of the C++ member,
        // since the key is what a reader finds in the text.
        EXPECT_NE(refused.error().message.find("into field \"" + key + "\""), std::string::npos)
            << refused.error().message;
      }
    }
  }
}

TEST(RecordsTest, CheckOutcomeIsWrittenOnlyWhenSet) {
  // Both outcome fields are set, so both follow the usual keys. They are set directly here because
  // reading JSON does not fill them.
  CurrentUser refused{.ID = 4, .Error = "invalid status code 401", .KeyRefused = true};
  EXPECT_EQ(json_util::Dump(Json(refused)),
            R"({"id":4,"name":"","displayName":"","success":false,"autoFollowCollections":"",)"
            R"("error":"invalid status code 401","key_refused":true})");
  // KeyRefused stays false, so its key is left out while the error text is written: the two are
  // decided separately.
  CurrentUser failed{.Error = "timeout"};
  EXPECT_EQ(json_util::Dump(Json(failed)),
            R"({"id":0,"name":"","displayName":"","success":false,"autoFollowCollections":"",)"
            R"("error":"timeout"})");
}

}  // namespace
}  // namespace zandrel::api
