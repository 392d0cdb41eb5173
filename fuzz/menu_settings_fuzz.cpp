// The game's Config/menuSettings.json, read from a real file the way the texture check does.

#include "acc/folders.h"
#include "acc/menu_settings.h"
#include "fuzz_target.h"

namespace zandrel::fuzz {

void FuzzMenuSettings(std::string_view input) {
  acc::Folders folders = acc::NewAccFolders(ScratchFolder().string(), "");
  WriteFile(folders.GetConfigJsonPath("menuSettings"), input);
  auto [settings, loaded] = acc::LoadMenuSettings(folders);
  if (!loaded) ZANDREL_FUZZ_CHECK(!loaded.error().message.empty());
  (void)json_util::Dump(Json(settings));
}

}  // namespace zandrel::fuzz
