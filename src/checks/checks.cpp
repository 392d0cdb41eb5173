/*
 * Answers the page's start-up questions by passing each Bindings call on to Checks or the API.
 * Both classes hold plain pointers they do not own, so the objects behind them must outlive them.
 * Before OnStartup, checkNewVersion still returns its result but announces nothing.
 */
#include "checks/checks.h"

#include "api/endpoints.h"

namespace zandrel::checks {

std::unique_ptr<Checks> NewChecks(const core::BuildInfo* app, settings::Settings* settings,
                                  net::HttpHelper* http) {
  return std::make_unique<Checks>(app, settings, http);
}

void Checks::OnStartup(core::Context* ctx) {
  // Pairs with the acquire load in ctx(): a thread that sees the pointer also sees the context as
  // it was set up before this store.
  ctx_.store(ctx, std::memory_order_release);
  logger_.SetContext(ctx);
}

std::unique_ptr<Bindings> Checks::Bind() { return std::make_unique<Bindings>(this); }

VersionCheck Checks::checkNewVersion() {
  bool pre_release = settings_->Get().PreRelease;
  VersionCheck check = CheckForCurrentVersion(app_->Version, app_->Commit, pre_release, *http_);
  if (core::Context* context = ctx()) context->Emit("versionCheck:processed", Json(check));
  logger_.LogDebugf("Version Check %s", DebugString(check));
  return check;
}

acc::MenuSettings Checks::checkMenuSettings() {
  return acc::CheckMenuSettings(settings_->Get(), logger_);
}

VersionCheck Bindings::CheckVersion() { return checks_->checkNewVersion(); }

acc::MenuSettings Bindings::CheckMenuSettings() { return checks_->checkMenuSettings(); }

api::CurrentUser Bindings::GetCurrentUser() {
  return api::GetCurrentUser(checks_->ctx(), *checks_->http());
}

}  // namespace zandrel::checks
