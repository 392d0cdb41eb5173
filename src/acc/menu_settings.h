#pragma once

#include <cstdint>
#include <string>

#include "acc/folders.h"
#include "core/error.h"
#include "core/json_util.h"
#include "core/logging.h"
#include "core/settings.h"

namespace zandrel::acc {

// The texture options of the game's menu settings that the client looks at.
struct MenuSettings {
  int64_t TexCap = 0;  // the downloads need 1
  int64_t TexDDS = 0;  // passed on, not judged
  // For the page, never read from the game's file: the file is not there yet (the game makes
  // it at its first start), or why it could not be read.
  bool FileMissing = false;
  std::string Problem;

  bool operator==(const MenuSettings&) const = default;
};

// Keys whose value is 0 are left out, so two zeros give {}; "fileMissing" (true) and "problem"
// only when set.
void to_json(Json& j, const MenuSettings& v);
void from_json(const Json& j, MenuSettings& v);

// Reads Config/menuSettings.json of the documents folder; on failure the record as far as it
// was filled and the error.
std::pair<MenuSettings, Expected<void>> LoadMenuSettings(const Folders& folders);

// The menu-settings check behind the checks object's CheckMenuSettings: the record from the
// game's file (documents folder from the settings, default otherwise), or zeros with one error
// line logged and the reason when the file cannot be read or decoded, or zeros with
// FileMissing when the game has not written it yet.
MenuSettings CheckMenuSettings(const settings::Values& settings, log::Logger& log);

}  // namespace zandrel::acc
