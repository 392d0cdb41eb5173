#include "checks/release.h"
#include "core/build_info.h"
#include "net/http.h"

namespace zandrel::checks {

Expected<Release> FetchRelease(bool pre_release, net::HttpHelper& http) {
  Release release;
  auto fetched =
      http.UnmarshalJSONFromHttpGet(ManifestUrl(core::ReleaseUrl(), pre_release), false, &release);
  if (!fetched) return std::unexpected(fetched.error());
  return release;
}

Release GetRelease(bool pre_release, net::HttpHelper& http) {
  // Any failure reads as "no release": the running build counts as current.
  return FetchRelease(pre_release, http).value_or(Release{});
}

VersionCheck CheckForCurrentVersion(const std::string& version, const std::string& commit,
                                    bool pre_release, net::HttpHelper& http) {
  VersionCheck check;
  auto fetched = FetchRelease(pre_release, http);
  if (fetched) {
    check.Remote = std::move(*fetched);
  } else {
    // Still not newer, but the page must not call the build up to date.
    check.Error = fetched.error().message;
  }
  check.Current = {version, commit};
  check.IsNewer = IsNewerRelease(check.Remote, version, commit);
  check.PreRelease = pre_release;
  return check;
}

}  // namespace zandrel::checks
