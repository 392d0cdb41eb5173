/*
 * Converts release manifests and version check results to and from JSON, and decides whether a
 * release differs from the running build. ManifestUrl names the manifest, from_json fills a
 * Release from such a document, and IsNewerRelease compares it with a version and commit. A
 * VersionCheck carries both sides, as JSON for events and through DebugString for the log.
 */
#include "checks/release.h"

#include "build_config.h"
#include "core/json_util.h"

namespace zandrel::checks {

bool ReleaseFile::IsBinary() const { return Name == build::kExecutableName; }

// Returns a copy of the first file whose name equals the executable's exactly; a release without
// one gives an error, not an empty file.
Expected<ReleaseFile> Release::GetBinary() const {
  for (const auto& file : Files) {
    if (file.IsBinary()) return file;
  }
  return Fail("no suitable binary found with name '%s'", build::kExecutableName);
}

void to_json(Json& j, const ReleaseFile& v) {
  j = Json::object();
  json_util::PutOmitEmpty(j, "name", v.Name);
  json_util::PutOmitEmpty(j, "path", v.Url);
}

void from_json(const Json& j, ReleaseFile& v) {
  json_util::Reader r(j);
  r.Read("name", v.Name);
  r.Read("path", v.Url);
}

// Version and commit are written even when empty, while the other keys are left out, so a reader
// must allow for their absence.
void to_json(Json& j, const Release& v) {
  j = Json::object();
  j["version"] = v.Version;
  j["commit"] = v.Commit;
  json_util::PutOmitEmpty(j, "description", v.Description);
  json_util::PutOmitEmpty(j, "archive", v.Archive);
  json_util::PutOmitEmpty(j, "files", v.Files);
}

void from_json(const Json& j, Release& v) {
  json_util::Reader r(j);
  r.Read("version", v.Version);
  r.Read("commit", v.Commit);
  r.Read("description", v.Description);
  r.Read("archive", v.Archive);
  r.Read("files", v.Files);
}

void to_json(Json& j, const struct Version& v) {
  j = Json::object();
  json_util::PutOmitEmpty(j, "version", v.Version);
  json_util::PutOmitEmpty(j, "commit", v.Commit);
}

void from_json(const Json& j, struct Version& v) {
  json_util::Reader r(j);
  r.Read("version", v.Version);
  r.Read("commit", v.Commit);
}

// A false flag or an empty error leaves its key out, so a missing "is_newer" means false.
void to_json(Json& j, const VersionCheck& v) {
  j = Json::object();
  j["current"] = Json(v.Current);
  j["remote"] = Json(v.Remote);
  if (v.IsNewer) j["is_newer"] = true;
  if (v.PreRelease) j["pre_release"] = true;
  if (!v.Error.empty()) j["error"] = v.Error;
}

void from_json(const Json& j, VersionCheck& v) {
  json_util::Reader r(j);
  r.Read("current", v.Current);
  r.Read("remote", v.Remote);
  r.Read("is_newer", v.IsNewer);
  r.Read("pre_release", v.PreRelease);
}

namespace {
// Dumping as JSON adds the quotes and escapes line breaks, which keeps a multi-line description on
// one log line.
std::string Quote(const std::string& s) { return json_util::Dump(Json(s)); }
}  // namespace

std::string DebugString(const VersionCheck& v) {
  std::string files;
  if (v.Remote.Files.empty()) {
    files = "[]checks.ReleaseFile(nil)";
  } else {
    files = "[]checks.ReleaseFile{";
    for (std::size_t i = 0; i < v.Remote.Files.size(); ++i) {
      const auto& f = v.Remote.Files[i];
      if (i > 0) files += ", ";
      files += "checks.ReleaseFile{Name:" + Quote(f.Name) + ", Url:" + Quote(f.Url) + "}";
    }
    files += "}";
  }
  return "checks.VersionCheck{Current:checks.Version{Version:" + Quote(v.Current.Version) +
         ", Commit:" + Quote(v.Current.Commit) +
         "}, Remote:checks.Release{Version:" + Quote(v.Remote.Version) +
         ", Commit:" + Quote(v.Remote.Commit) + ", Description:" + Quote(v.Remote.Description) +
         ", Archive:" + Quote(v.Remote.Archive) + ", Files:" + files +
         "}, IsNewer:" + (v.IsNewer ? "true" : "false") +
         ", PreRelease:" + (v.PreRelease ? "true" : "false") + "}";
}

// The parts are simply joined, so release_url should have no slash at its end: "base" gives
// "base/dev.json" or "base/current.json".
std::string ManifestUrl(const std::string& release_url, bool pre_release) {
  return release_url + (pre_release ? "/dev.json" : "/current.json");
}

// Any difference counts, not only a higher number: with 1.5.0 running, a remote 1.4.0 gives true,
// and so does the same version with another commit. A manifest without a version never counts.
bool IsNewerRelease(const Release& remote, const std::string& version, const std::string& commit) {
  if (remote.Version.empty()) return false;
  if (remote.Version != version) return true;
  return remote.Commit != commit;
}

}  // namespace zandrel::checks
