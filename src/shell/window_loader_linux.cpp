// Finds and loads the window module (see shell/window/window_module.h) when the window opens.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/build_info.h"
#include "platform/process.h"
#include "shell/window/window.h"
#include "shell/window/window_module.h"

namespace zandrel::shell {

namespace fs = std::filesystem;

namespace {

using BuildFunction = const char* (*)();
using RunFunction = bool (*)(Shell*, const DesktopOptions*, int, char**, std::string*);

// Next to the executable (the build folder, a portable copy), then where the install puts it.
std::vector<fs::path> ModuleCandidates() {
  std::vector<fs::path> found;
  // Without the executable's path there is nowhere to look, so the list stays empty and the caller
  // reports the window as not installed.
  auto executable = platform::ExecutablePath();
  if (!executable) return found;
  fs::path dir = fs::path(*executable).parent_path();
  found.push_back(dir / kWindowModuleName);
  // The path is tidied as text only, so ".." parts go without the disk being touched.
  found.push_back((dir / ZANDREL_WINDOW_MODULE_DIR / kWindowModuleName).lexically_normal());
  return found;
}

}  // namespace

// Takes the first candidate that loads, exports both functions and comes from the same commit. A
// rejected one leaves its reason and the next is tried.
Expected<DesktopWindowRunner> LoadDesktopWindow() {
  std::string reasons;
  for (const auto& candidate : ModuleCandidates()) {
    std::error_code ec;
    // A missing file adds no reason, so empty reasons later mean that no candidate was there at
    // all.
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Once loaded the module stays: GTK cannot be unloaded from a process.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      // Read before any other dl call, since dlerror reports only the latest error and clears it.
      const char* why = ::dlerror();
      reasons += "; " + candidate.string() + ": " + (why != nullptr ? why : "cannot load it");
      continue;
    }
    auto build = reinterpret_cast<BuildFunction>(::dlsym(module, "zandrel_window_build"));
    auto run = reinterpret_cast<RunFunction>(::dlsym(module, "zandrel_window_run"));
    if (build == nullptr || run == nullptr) {
      reasons += "; " + candidate.string() + ": not a window module of this program";
      ::dlclose(module);
      continue;
    }
    // Checked before run is called: dlsym cannot check signatures, and Shell and DesktopOptions
    // cross as plain pointers, so both sides must agree on their layout.
    if (std::string made_of = build(), ours = core::CurrentBuildInfo().Commit; made_of != ours) {
      reasons += "; " + candidate.string() + ": built from commit " + made_of + ", not " + ours;
      ::dlclose(module);
      continue;
    }
    // Only the function pointer is captured; it stays valid because this path never closes the
    // module.
    return [run](Shell& shell, const DesktopOptions& options, int argc,
                 char** argv) -> Expected<void> {
      std::string error;
      if (!run(&shell, &options, argc, argv, &error)) return Fail("%s", error);
      return {};
    };
  }
  if (reasons.empty()) {
    return Fail("the desktop window is not installed (%s not found next to the program)",
                kWindowModuleName);
  }
  // Each reason brings its own leading "; ", so none is needed after "window".
  return Fail("cannot load the desktop window%s", reasons);
}

Expected<void> RunDesktopWindow(Shell& shell, const DesktopOptions& options, int argc,
                                char** argv) {
  auto window = LoadDesktopWindow();
  if (!window) return Fail("%s; use \"zandrel serve\"", window.error().message);
  return (*window)(shell, options, argc, argv);
}

}  // namespace zandrel::shell
