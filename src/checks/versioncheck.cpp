#include "checks/release.h"
#include "core/build_info.h"
#include "net/http.h"

namespace zandrel::checks {

Release GetRelease(bool pre_release, net::HttpHelper& http) {
  Release release;
  auto fetched =
      http.UnmarshalJSONFromHttpGet(ManifestUrl(core::ReleaseUrl(), pre_release), false, &release);
  // Any failure reads as "no release": the running build counts as current.
  if (!fetched) return Release{};
  return release;
}

VersionCheck CheckForCurrentVersion(const std::string& version, const std::string& commit,
                                    bool pre_release, net::HttpHelper& http) {
  VersionCheck check;
  check.Remote = GetRelease(pre_release, http);
  check.Current = {version, commit};
  check.IsNewer = IsNewerRelease(check.Remote, version, commit);
  check.PreRelease = pre_release;
  return check;
}

}  // namespace zandrel::checks
