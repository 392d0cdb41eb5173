// Finds and loads the desktop's modules (see shell/desktop_modules.h).
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/build_info.h"
#include "platform/process.h"
#include "shell/desktop_modules.h"

namespace zandrel::shell {

namespace fs = std::filesystem;

namespace {

using BuildFunction = const char* (*)();
using DesktopFunction = bool (*)(Shell*, const DesktopOptions*, std::string*);
using WindowFunction = bool (*)(const ShellOptions*, int, char**, std::string*);

// Next to the executable (the build folder, a portable copy), then where the install puts it.
std::vector<fs::path> ModuleCandidates(const char* name) {
  std::vector<fs::path> found;
  auto executable = platform::ExecutablePath();
  if (!executable) return found;
  fs::path dir = fs::path(*executable).parent_path();
  found.push_back(dir / name);
  found.push_back((dir / ZANDREL_WINDOW_MODULE_DIR / name).lexically_normal());
  return found;
}

std::unexpected<Error> NotInstalled(const char* name) {
  return Fail("the desktop window is not installed (%s not found next to the program)", name);
}

// The first candidate of `name` that loads and is of this commit; `entry` is its function.
Expected<void*> LoadModule(const char* name, const char* entry) {
  std::string reasons;
  for (const auto& candidate : ModuleCandidates(name)) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Once loaded a module stays: GLib and GTK cannot be unloaded from a process.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      reasons += "; " + candidate.string() + ": " + (why != nullptr ? why : "cannot load it");
      continue;
    }
    auto build = reinterpret_cast<BuildFunction>(::dlsym(module, "zandrel_module_build"));
    void* function = ::dlsym(module, entry);
    if (build == nullptr || function == nullptr) {
      reasons += "; " + candidate.string() + ": not a module of this program";
      ::dlclose(module);
      continue;
    }
    if (std::string made_of = build(), ours = core::CurrentBuildInfo().Commit; made_of != ours) {
      reasons += "; " + candidate.string() + ": built from commit " + made_of + ", not " + ours;
      ::dlclose(module);
      continue;
    }
    return function;
  }
  if (reasons.empty()) return NotInstalled(name);
  return Fail("cannot load the desktop window%s", reasons);
}

}  // namespace

Expected<DesktopRunner> LoadDesktop() {
  // The tray would start a window that cannot be there.
  bool window_there = false;
  for (const auto& candidate : ModuleCandidates(kWindowModuleName)) {
    std::error_code ec;
    window_there = window_there || fs::is_regular_file(candidate, ec);
  }
  if (!window_there) return NotInstalled(kWindowModuleName);
  auto module = LoadModule(kTrayModuleName, "zandrel_desktop_run");
  if (!module) return std::unexpected(module.error());
  auto run = reinterpret_cast<DesktopFunction>(*module);
  return [run](Shell& shell, const DesktopOptions& options) -> Expected<void> {
    std::string error;
    if (!run(&shell, &options, &error)) return Fail("%s", error);
    return {};
  };
}

Expected<WindowRunner> LoadWindow() {
  auto module = LoadModule(kWindowModuleName, "zandrel_window_run");
  if (!module) return std::unexpected(module.error());
  auto run = reinterpret_cast<WindowFunction>(*module);
  return [run](const ShellOptions& options, int argc, char** argv) -> Expected<void> {
    std::string error;
    if (!run(&options, argc, argv, &error)) return Fail("%s", error);
    return {};
  };
}

}  // namespace zandrel::shell
