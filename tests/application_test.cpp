/*
 * Compares the methods the application binds with the calls written in the page's TypeScript
 * bridge, so that a rename on one side fails here. The application is built inside a temporary
 * folder tree, with its home, XDG and working directories redirected. Its registry is checked
 * against an exact list first, then against the names read from the bridge source.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shell/bindings.h"
#include "support/build_paths.h"
#include "support/fixtures.h"

namespace zandrel::app {
namespace {

using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;

// The "object.method" names that the page's bridge calls.
std::set<std::string> MethodsThePageCalls() {
  // Read from the source tree at run time, so the check follows the bridge as it is now.
  const std::string bridge = testing::ReadFile(
      std::filesystem::path(zandrel::testing::SourceDir()) / "frontend/src/lib/bridge.ts");
  // Matches calls such as .call<void>("sync", "CancelSync"), which gives "sync.CancelSync". White
  // space, line breaks included, may stand before either name, but a type argument with an opening
  // parenthesis is not matched.
  static const std::regex kCall(R"re(\.call<[^(]*>\(\s*"(\w+)",\s*"(\w+)")re");
  std::set<std::string> names;
  for (std::sregex_iterator it(bridge.begin(), bridge.end(), kCall), end; it != end; ++it) {
    names.insert((*it)[1].str() + "." + (*it)[2].str());
  }
  return names;
}

// The program's own object graph, in folders of the test's own, binds every service's methods
// under the names the page calls.
TEST(ApplicationTest, BindsEveryServiceUnderTheNamesThePageCalls) {
  // Declared first and so destroyed last, after the application is gone and the working directory
  // and variables are restored.
  TempDir root;
  // The folder must exist before ScopedCwd enters it.
  std::filesystem::create_directories(root / "work");
  ScopedEnv home("HOME", (root / "home").string());
  ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", (root / "etc-xdg").string());
  ScopedEnv data("XDG_DATA_HOME", (root / "data").string());
  ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
  ScopedEnv state("XDG_STATE_HOME", (root / "state").string());
  ScopedCwd cwd(root / "work");

  // Built after the redirections above, so that folders looked up during construction already lie
  // under root.
  Application application;
  shell::BindingRegistry registry;
  application.RegisterBindings(registry);

  const std::vector<std::string> bound = registry.Methods();
  // Order counts as well as content: the list is alphabetical, and a newly bound method has to be
  // entered at its place.
  EXPECT_EQ(bound, (std::vector<std::string>{
                       "background.GetBackgroundState",
                       "background.SetBackgroundPaused",
                       "checks.CheckMenuSettings",
                       "checks.CheckVersion",
                       "checks.GetCurrentUser",
                       "settings.LoadSettings",
                       "settings.SaveSettings",
                       "sync.CancelSync",
                       "sync.CompareCarFile",
                       "sync.GetCurrentProcess",
                       "sync.GetGarage",
                       "sync.GetLibrary",
                       "sync.GetListState",
                       "sync.GetStatusMap",
                       "sync.GetSyncItem",
                       "sync.GetSyncItemCardPage",
                       "sync.GetSyncItemsCount",
                       "sync.GetSyncItemsFiltered",
                       "sync.ModelLiverySyncItem",
                       "sync.RemoveCarFile",
                       "sync.RemoveUnfollowedFolders",
                       "sync.StartSync",
                       "sync.SyncCarFile",
                       "sync.TakeOverFolder",
                       "update.Restart",
                       "update.Update",
                   }));

  const std::set<std::string> called = MethodsThePageCalls();
  // If the pattern stopped matching, the loop below would have nothing to check and would pass.
  EXPECT_GE(called.size(), 20u) << "the bridge's calls were not found";
  // Checked in one direction: a method may be bound without the page calling it.
  for (const std::string& name : called) {
    EXPECT_TRUE(std::find(bound.begin(), bound.end(), name) != bound.end())
        << name << " is called by the page but not bound";
  }
}

}  // namespace
}  // namespace zandrel::app
