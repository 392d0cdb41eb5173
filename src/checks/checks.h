#pragma once

#include <memory>

#include "acc/menu_settings.h"
#include "api/records.h"
#include "checks/release.h"
#include "core/build_info.h"
#include "core/context.h"
#include "core/logging.h"
#include "core/settings.h"

namespace zandrel::net {
class HttpHelper;
}

namespace zandrel::checks {

class Bindings;

// The checks the page asks for at start: the version check, the game's menu settings and
// the current user.
class Checks {
 public:
  Checks(const core::BuildInfo* app, settings::Settings* settings, net::HttpHelper* http)
      : app_(app), settings_(settings), http_(http) {}

  void OnStartup(core::Context* ctx);
  std::unique_ptr<Bindings> Bind();

  // Compares the release manifest with the running build, announces the result as
  // "versionCheck:processed" and returns it.
  VersionCheck checkNewVersion();
  // The game's menu settings, read from the documents folder of the settings.
  acc::MenuSettings checkMenuSettings();

  core::Context* ctx() const { return ctx_.load(std::memory_order_acquire); }
  net::HttpHelper* http() const { return http_; }

 private:
  const core::BuildInfo* app_;
  settings::Settings* settings_;
  net::HttpHelper* http_;
  log::Logger logger_;
  std::atomic<core::Context*> ctx_{nullptr};
};

std::unique_ptr<Checks> NewChecks(const core::BuildInfo* app, settings::Settings* settings,
                                  net::HttpHelper* http);

// The checks' face to the page.
class Bindings {
 public:
  explicit Bindings(Checks* checks) : checks_(checks) {}
  VersionCheck CheckVersion();
  acc::MenuSettings CheckMenuSettings();
  // Asks the service who owns the API key; announces "currentUser:loaded".
  api::CurrentUser GetCurrentUser();

 private:
  Checks* checks_;
};

}  // namespace zandrel::checks
