#include "acc/menu_settings.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/fixtures.h"

namespace zandrel::acc {
namespace {

using testing::RecordingFrontend;
using testing::TempDir;
using testing::WriteFile;

class MenuSettingsTest : public ::testing::Test {
 protected:
  MenuSettingsTest() { log_.SetContext(frontend_.ctx()); }

  // Runs the check against the documents folder of the temporary folder.
  Json Check(std::optional<std::string> file_content) {
    if (file_content) WriteFile(dir_ / "Config/menuSettings.json", *file_content);
    settings::Values values;
    values.ACCDocumentsFolder = dir_.path().string();
    return CheckMenuSettings(values, log_);
  }

  std::string ConfigPath() const {
    return platform::NativePath((dir_ / "Config/menuSettings.json").string());
  }

  TempDir dir_;
  RecordingFrontend frontend_;
  log::Logger log_;
};

TEST_F(MenuSettingsTest, ReadsTheTextureOptions) {
  EXPECT_EQ(Check(R"({"texCap": 1, "texDDS": 0, "resolution": "1080p", "nested": {"a": 1}})"),
            Json::parse(R"({"texCap": 1})"));
  EXPECT_EQ(Check(R"({"texCap": 2, "texDDS": 1})"), Json::parse(R"({"texCap": 2, "texDDS": 1})"));
  // Keys are matched ignoring case when there is no exact match.
  EXPECT_EQ(Check(R"({"TEXCAP": 1})"), Json::parse(R"({"texCap": 1})"));
  EXPECT_EQ(frontend_.LogText(), "");
}

TEST_F(MenuSettingsTest, ZeroAndMissingKeysGiveAnEmptyObjectWithoutALogLine) {
  EXPECT_EQ(Check(R"({"texCap": 0})").dump(), "{}");
  EXPECT_EQ(Check(R"({"other": true})").dump(), "{}");
  EXPECT_EQ(frontend_.LogText(), "");
}

// A game that has not been started yet has written no menu settings: the page is told so
// (it asks the user to start the game once), and nothing is logged as an error.
TEST_F(MenuSettingsTest, AFileNotYetWrittenIsToldApartFromAnUnreadableOne) {
  EXPECT_EQ(Check(std::nullopt), Json::parse(R"({"fileMissing": true})"));
  std::string log = frontend_.LogText();
  EXPECT_NE(log.find("No menu settings yet: loading menuSettings failed: error reading acc config "
                     "menuSettings from file " +
                     ConfigPath() + ": " + testing::MissingFolderText()),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Could not retrieve"), std::string::npos) << log;

  // A folder where the file belongs: a problem with its reason, logged once as an error.
  RecordingFrontend frontend;
  log_.SetContext(frontend.ctx());
  std::filesystem::create_directories(dir_ / "Config/menuSettings.json");
  std::string reason =
      "loading menuSettings failed: error reading acc config menuSettings from "
      "file " +
      ConfigPath() + ": " + ErrnoText(EISDIR);
  EXPECT_EQ(Check(std::nullopt), (Json{{"problem", reason}}));
  log = frontend.LogText();
  EXPECT_NE(log.find("Could not retrieve menu settings: " + reason), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(MenuSettingsTest, UndecodableFilesLogTheParsingError) {
  const std::string cases[] = {
      "\xEF\xBB\xBF{\"texCap\": 1}",     // a byte-order mark is not taken off
      std::string("\xFF\xFE{\0}\0", 6),  // UTF-16 is not converted
      "{\"texCap\": \"1\"}",
      "{\"texCap\": 1, \"texDDS\": 1.5}",
      "[1]",
      "not json",
      "{\"texCap\": 1e999}",
      "{\"texCap\": 1, \"texDDS\": -1e400}",
      "{\"resolution\": [1e999]}",
      std::string(70'000, '[') + std::string(70'000, ']'),
  };
  for (const auto& content : cases) {
    RecordingFrontend frontend;
    log_.SetContext(frontend.ctx());
    Json record = Check(content);
    EXPECT_EQ(record.size(), 1u) << record.dump();
    EXPECT_TRUE(
        record.value("problem", "")
            .starts_with(
                "loading menuSettings failed: error parsing json from acc config menuSettings: "))
        << record.dump();
    EXPECT_NE(frontend.LogText().find("Could not retrieve menu settings: loading menuSettings "
                                      "failed: error parsing json from acc config menuSettings: "),
              std::string::npos)
        << content.substr(0, 40) << ": " << frontend.LogText();
  }
}

TEST_F(MenuSettingsTest, LoadMenuSettingsReportsTheRecordAndTheError) {
  WriteFile(dir_ / "Config/menuSettings.json", R"({"texCap": 3})");
  auto [record, loaded] = LoadMenuSettings(NewAccFolders(dir_.path().string(), ""));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(record, (MenuSettings{3, 0}));

  auto [missing, failed] = LoadMenuSettings(NewAccFolders((dir_ / "nowhere").string(), ""));
  ASSERT_FALSE(failed);
  EXPECT_EQ(missing, MenuSettings{});
}

}  // namespace
}  // namespace zandrel::acc
