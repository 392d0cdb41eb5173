/*
 * Turns the game's menuSettings file into a record for the page. CheckMenuSettings builds the
 * folders and has LoadMenuSettings decode the file through from_json, then sorts a failure into a
 * file that is not there yet or one that cannot be used. to_json writes the outcome.
 */
#include "acc/menu_settings.h"

#include "platform/file_io.h"

namespace zandrel::acc {

void to_json(Json& j, const MenuSettings& v) {
  j = Json::object();
  if (v.TexCap != 0) j["texCap"] = v.TexCap;
  if (v.TexDDS != 0) j["texDDS"] = v.TexDDS;
  if (v.FileMissing) j["fileMissing"] = true;
  if (!v.Problem.empty()) j["problem"] = v.Problem;
}

void from_json(const Json& j, MenuSettings& v) {
  // FileMissing and Problem are not read, so such keys in the game's file cannot set them.
  json_util::Reader in(j);
  in.Read("texCap", v.TexCap);
  in.Read("texDDS", v.TexDDS);
}

std::pair<MenuSettings, Expected<void>> LoadMenuSettings(const Folders& folders) {
  MenuSettings settings;
  auto loaded = folders.LoadConfig("menuSettings", settings);
  if (!loaded) {
    return {settings, Fail("loading menuSettings failed: %s", loaded.error().message)};
  }
  return {settings, Expected<void>{}};
}

MenuSettings CheckMenuSettings(const settings::Values& settings, log::Logger& log) {
  Folders folders = NewAccFolders(settings.ACCDocumentsFolder, "");
  auto [record, loaded] = LoadMenuSettings(folders);
  if (!loaded) {
    // A fresh record keeps half-decoded values out of the result.
    MenuSettings failed;
    auto type = platform::TypeOfEntry(folders.GetConfigJsonPath("menuSettings"));
    // If the lookup itself fails, the load error counts as a problem.
    if (type && *type == platform::EntryType::kMissing) {
      log.LogInfof("No menu settings yet: %s", loaded.error().message);
      failed.FileMissing = true;
      return failed;
    }
    log.LogErrorf("Could not retrieve menu settings: %s", loaded.error().message);
    failed.Problem = loaded.error().message;
    return failed;
  }
  return record;
}

}  // namespace zandrel::acc
