/*
 * Picks one command from the first argument, runs it and returns its exit status. Setup shared by
 * the commands comes first; then version and help are answered here, and the rest go to a Run
 * function of their own. The window commands receive the original argc and argv, the others the
 * words after the command name. Each match returns, so reaching the end means that the command is
 * unknown.
 */
#include <cstdio>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <fmt/core.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/commands.h"
#include "app/timer_command.h"
#include "app/update_command.h"
#include "core/build_info.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "shell/desktop_modules.h"

namespace {

// Goes to standard output when asked for and to standard error after an unknown command. It is
// passed as an argument to a "{}" format, so a brace added to the text would print as it stands.
constexpr const char* kUsage =
    "zandrel keeps the liveries of the collections you follow in step with your\n"
    "Assetto Corsa Competizione folders.\n"
    "\n"
    "Usage:\n"
    "  zandrel                        open the desktop window\n"
    "  zandrel --background           start in the tray without a window\n"
    "  zandrel serve [OPTIONS]        serve the app to your web browser on this machine\n"
    "      --listen 127.0.0.1:PORT    listen on this port (default: a free one)\n"
    "      --no-browser               print the address instead of opening a browser\n"
    "  zandrel sync [OPTIONS]         sync your liveries in the terminal\n"
    "      --dry-run                  load and compare only; nothing is written\n"
    "      --json                     print the items and the process record as JSON\n"
    "      --take-over                sync into livery folders not made by zandrel\n"
    "  zandrel clean [OPTIONS]        remove liveries of collections you no longer follow\n"
    "      --dry-run                  list them only; nothing is removed\n"
    "      --json                     print the folders and their outcome as JSON\n"
    "  zandrel demo [OPTIONS]         try the app against a built-in demo livery service\n"
    "      --no-browser               print the address instead of opening a browser\n"
    "      --sync-only                end after the demo's first sync\n"
    "  zandrel update [--check]       install the newest release beside this program\n"
    "      --check                    only say whether one is available\n"
    "  zandrel install-timer          run \"zandrel sync\" every N minutes from a systemd\n"
    "                                 user timer, without a desktop session (Linux)\n"
    "  zandrel remove-timer           remove that timer\n"
    "  zandrel --version              print the version and commit\n"
    "  zandrel --help                 print this help\n"
    "\n"
    "Every command also takes --help.\n";

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Every thread that allocates (request workers, event streams, downloads) would otherwise
  // get a heap of its own, and memory freed in one is never reused by another: a run over
  // thousands of liveries replaces each stored item from its own thread, and with a second
  // heap the server's peak depended on which heap that thread drew (215 or 320 MB at
  // 10,000 liveries). One heap reuses what the replaced items freed. MALLOC_ARENA_MAX, when
  // set, is left to decide.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 1);
#endif
  // These two calls come before the arguments are looked at, so even --version and --help go
  // through them.
  zandrel::platform::PrepareConsole();
  zandrel::platform::AwaitPredecessor();
  std::vector<std::string> args(argv + 1, argv + argc);
  // front() on an empty vector is undefined, so a start without arguments is turned into an empty
  // command, which opens the window further down.
  std::string command = args.empty() ? "" : args.front();
  if (command == "--version" || command == "-v" || command == "version") {
    auto info = zandrel::core::CurrentBuildInfo();
    fmt::print("zandrel {} ({})\n", info.Version, info.Commit);
    return 0;
  }
  if (zandrel::app::IsHelpOption(command) || command == "help") {
    fmt::print("{}", kUsage);
    return 0;
  }
  // For "zandrel sync --dry-run" this holds just "--dry-run". Without arguments, begin() + 1 would
  // step past the end, hence the test.
  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  if (command.empty()) return zandrel::app::RunWindow(argc, argv);
  if (command == "--background") return zandrel::app::RunWindow(argc, argv, false);
#ifndef _WIN32
  // An internal command that the usage text does not list. The branch is compiled out on Windows,
  // where the same word would end as an unknown command.
  if (command == zandrel::shell::kWindowProcessCommand) {
    return zandrel::app::RunWindowProcess(argc, argv);
  }
#endif
  if (command == "serve") return zandrel::app::RunServe(rest);
  if (command == "sync") return zandrel::app::RunSync(rest);
  if (command == "clean") return zandrel::app::RunClean(rest);
  if (command == "demo") return zandrel::app::RunDemo(rest);
  if (command == "update") return zandrel::app::RunUpdate(rest);
  if (command == "install-timer") return zandrel::app::RunInstallTimer(rest);
  if (command == "remove-timer") return zandrel::app::RunRemoveTimer(rest);
  // The message goes to standard error, so a script reading standard output gets no usage text
  // mixed in; status 2 marks the usage error.
  fmt::print(stderr, "zandrel: unknown command \"{}\"\n\n{}", command, kUsage);
  return 2;
}
