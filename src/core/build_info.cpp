/*
 * Supplies the running build's identity and its service settings from build-time constants. The
 * settings go through one lookup that reads the environment on each call, and the addresses then
 * lose their trailing slashes so that a path starting with "/" can be appended.
 */
#include "core/build_info.h"

#include <cstdlib>

#include "build_config.h"
#include "build_version.h"

namespace zandrel::core {

BuildInfo NewBuildInfo(std::string version, std::string commit) {
  return BuildInfo{std::move(version), std::move(commit)};
}

BuildInfo CurrentBuildInfo() { return NewBuildInfo(build::kAppVersion, build::kAppCommit); }

std::string BuildSetting(const char* env_name, const char* built_in) {
  const char* value = std::getenv(env_name);
  // Returning a string copies the text, so later environment changes cannot alter it.
  if (value != nullptr && *value != '\0') return value;
  return built_in;
}

namespace {
// "host//" becomes "host"; a text of slashes alone becomes empty.
std::string WithoutTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}
}  // namespace

std::string ServiceUrl() {
  return WithoutTrailingSlash(BuildSetting("ZANDREL_SERVICE_URL", build::kServiceUrl));
}
std::string WebsiteUrl() {
  return WithoutTrailingSlash(BuildSetting("ZANDREL_WEBSITE_URL", build::kWebsiteUrl));
}
std::string ReleaseUrl() {
  return WithoutTrailingSlash(BuildSetting("ZANDREL_RELEASE_URL", build::kReleaseUrl));
}
// Unlike the addresses, the key keeps a trailing slash.
std::string ReleasePubkey() {
  return BuildSetting("ZANDREL_RELEASE_PUBKEY", build::kReleasePubkey);
}

}  // namespace zandrel::core
