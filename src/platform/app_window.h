#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zandrel::platform {

// The window on Windows is Microsoft Edge in app mode (no tabs, no address bar) on the
// browser-mode bridge: no WebView2 SDK is at hand to build one of our own.

// The environment variable that names the Edge executable to use instead of looking for it.
inline constexpr const char* kEdgeVariable = "ZANDREL_EDGE";

// Edge's arguments for an app window on `url` of `width` x `height` pixels, with the profile
// folder `profile_dir` (ours alone, so the user's own browsing is neither touched nor mixed in).
std::vector<std::string> AppWindowArgs(std::string_view url, std::string_view profile_dir,
                                       int width, int height);

#ifdef _WIN32
// Microsoft Edge as Windows records it: the file named by ZANDREL_EDGE when that is set;
// else the default value of the "App Paths\msedge.exe" key under HKEY_CURRENT_USER, then
// HKEY_LOCAL_MACHINE (both registry views); else msedge.exe in
// Microsoft\Edge\Application under %ProgramFiles(x86)%, %ProgramFiles% and %LocalAppData%.
// Only a file that exists counts.
Expected<std::string> FindEdge();

// Starts app windows. Each browser (and what it starts) goes into a job of this launcher that
// ends them when the launcher goes, which is at the latest when this process ends: closing
// the backend's console closes its window too.
class AppWindowLauncher {
 public:
  AppWindowLauncher();
  ~AppWindowLauncher();
  AppWindowLauncher(const AppWindowLauncher&) = delete;
  AppWindowLauncher& operator=(const AppWindowLauncher&) = delete;

  // Starts `browser` with `args` and this process's environment; does not wait for it.
  Expected<void> Start(const std::string& browser, const std::vector<std::string>& args);
  // Brings a visible window of the started browsers to the front (restored when minimized).
  // False when there is none.
  bool BringForward();

 private:
  void* job_ = nullptr;
};

// Lets any process bring its window to the front once (the second start of the window hands
// its right to the running one, whose browser opens the new window).
void AllowAnyForegroundWindow();

// One running window per user and session: a named mutex, owned by the thread that took it
// until the process ends.
class InstanceLock {
 public:
  // `name` is unique to the program; it lives in the session's namespace.
  explicit InstanceLock(std::string_view name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock, waiting at most `timeout_ms` (0: only a look). Also true when its last
  // owner ended without letting go.
  bool Take(unsigned long timeout_ms);

 private:
  void* mutex_ = nullptr;
  bool owned_ = false;
};
#endif

}  // namespace zandrel::platform
