#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_util.h"

namespace zandrel::net {
class HttpHelper;
}

namespace zandrel::checks {

// One file of a release: a name next to the installed executable and its download address.
struct ReleaseFile {
  std::string Name;
  std::string Url;  // JSON key "path"

  // Whether this entry is the client's executable (exact name, letter case included).
  bool IsBinary() const;

  bool operator==(const ReleaseFile&) const = default;
};

// The release manifest on the release host.
struct Release {
  std::string Version;
  std::string Commit;
  std::string Description;
  std::string Archive;
  std::vector<ReleaseFile> Files;

  // The first entry that is the executable, else the error naming the executable.
  Expected<ReleaseFile> GetBinary() const;

  bool operator==(const Release&) const = default;
};

// A version as the page sees it.
struct Version {
  std::string Version;
  std::string Commit;

  bool operator==(const struct Version&) const = default;
};

// The result of one version check.
struct VersionCheck {
  struct Version Current;
  Release Remote;
  bool IsNewer = false;
  bool PreRelease = false;
  std::string Error;  // why the manifest could not be fetched; empty when it was

  bool operator==(const VersionCheck&) const = default;
};

void to_json(Json& j, const ReleaseFile& v);
void from_json(const Json& j, ReleaseFile& v);
void to_json(Json& j, const Release& v);
void from_json(const Json& j, Release& v);
void to_json(Json& j, const struct Version& v);
void from_json(const Json& j, struct Version& v);
void to_json(Json& j, const VersionCheck& v);
void from_json(const Json& j, VersionCheck& v);

// The record with its type and field names, for the debug log.
std::string DebugString(const VersionCheck& v);

// The manifest's address on the release host: "/dev.json" for pre-releases, else
// "/current.json".
std::string ManifestUrl(const std::string& release_url, bool pre_release);

// Whether `remote` describes a release other than the running one. Whole-string byte
// comparisons: no trimming, no case folding, no ordering.
bool IsNewerRelease(const Release& remote, const std::string& version, const std::string& commit);

// Fetches the manifest, unauthenticated.
Expected<Release> FetchRelease(bool pre_release, net::HttpHelper& http);
// The same, but never failing: any failure gives an empty Release.
Release GetRelease(bool pre_release, net::HttpHelper& http);

// Fetches the manifest and compares it with the running build.
VersionCheck CheckForCurrentVersion(const std::string& version, const std::string& commit,
                                    bool pre_release, net::HttpHelper& http);

}  // namespace zandrel::checks
