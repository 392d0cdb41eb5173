#include "app/commands.h"

#include <fmt/core.h>

#include "app/application.h"
#include "shell/shell.h"

namespace zandrel::app {

// The window lives in its own translation unit, built only with GTK and WebKitGTK.
#ifndef ZANDREL_HAVE_WINDOW
int RunWindow(int, char**) {
  Application application;
  fmt::print(stderr, "Error: this build has no desktop window; use \"zandrel serve\"\n");
  return 0;
}
#endif

int RunServe(const std::vector<std::string>&) {
  fmt::print(stderr, "zandrel: browser mode is not available yet\n");
  return 2;
}

int RunSync(const std::vector<std::string>&) {
  fmt::print(stderr, "zandrel: the sync command is not available yet\n");
  return 2;
}

int RunDemo(const std::vector<std::string>&) {
  fmt::print(stderr, "zandrel: the demo is not available yet\n");
  return 2;
}

}  // namespace zandrel::app
