#pragma once

#include <string>

namespace zandrel::core {

// Which build is running; set at build time, shared read-only.
struct BuildInfo {
  std::string Version;
  std::string Commit;
};

BuildInfo NewBuildInfo(std::string version, std::string commit);

// The build's own values (AppVersion, AppCommit).
BuildInfo CurrentBuildInfo();

// A build setting, overridden by the environment variable of the same name when it is set
// and not empty (ZANDREL_SERVICE_URL, ZANDREL_WEBSITE_URL, ZANDREL_RELEASE_URL,
// ZANDREL_RELEASE_PUBKEY).
std::string BuildSetting(const char* env_name, const char* built_in);
std::string ServiceUrl();
std::string WebsiteUrl();
std::string ReleaseUrl();
std::string ReleasePubkey();

}  // namespace zandrel::core
