#pragma once

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace zandrel::platform {

// Starting the program with the user's session, in the tray without a window: an XDG
// autostart entry on Linux ($XDG_CONFIG_HOME/autostart/zandrel.desktop), the per-user Run key
// on Windows (HKCU\Software\Microsoft\Windows\CurrentVersion\Run, value "Zandrel"). Both start
// `executable --background`.
Expected<void> SetStartWithSession(bool on, const std::filesystem::path& executable);
// Whether the entry exists and names `executable`.
bool StartsWithSession(const std::filesystem::path& executable);

}  // namespace zandrel::platform
