#include "platform/app_window.h"

namespace zandrel::platform {

std::vector<std::string> AppWindowArgs(std::string_view url, std::string_view profile_dir,
                                       int width, int height) {
  return {
      "--app=" + std::string(url),
      "--user-data-dir=" + std::string(profile_dir),
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      // A profile of its own starts as a new installation would: no welcome pages, no
      // questions about the default browser, no offer to restore the last session.
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-session-crashed-bubble",
  };
}

}  // namespace zandrel::platform
