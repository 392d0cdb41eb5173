#include "update/updater.h"

#include "build_config.h"
#include "checks/release.h"
#include "files/files.h"
#include "net/http.h"
#include "platform/paths.h"

namespace zandrel::update {

namespace fs = std::filesystem;

namespace {

// The most bytes of a signature file.
constexpr std::size_t kMaxSignatureFile = 64u << 10;

// Release files stream to the disk with the stall and rate limits of downloads, not the overall
// time limit of small requests; the size cap keeps a wrong or hostile host from filling the disk
// before the signature is checked.
const files::DownloadOptions kReleaseDownload{.max_bytes = 512u << 20};

std::string Describe(const platform::Executable& exe) {
  std::string args;
  for (const auto& a : exe.Args) {
    if (!args.empty()) args += " ";
    args += a;
  }
  return "{" + exe.Exec + " " + exe.Orig + " " + exe.Dir + " " + exe.Filename + " [" + args + "]}";
}

// A release file name as it may appear in a log line: control characters (a NUL, a line
// break) are shown as "?".
std::string Printable(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return name;
}

}  // namespace

Updater::Updater(core::BuildInfo info, settings::Settings* settings, net::HttpHelper* http,
                 std::string exec_path, std::string public_key)
    : info_(std::move(info)),
      settings_(settings),
      http_(http),
      exec_path_(std::move(exec_path)),
      public_key_(minisign::ParsePublicKey(public_key)) {}

std::unique_ptr<Updater> NewUpdater(const core::BuildInfo& info, settings::Settings* settings,
                                    net::HttpHelper* http) {
  auto exec = platform::ExecutablePath();
  return std::make_unique<Updater>(info, settings, http, exec ? *exec : std::string(),
                                   core::ReleasePubkey());
}

void Updater::OnStartup(core::Context* ctx) { log_.SetContext(ctx); }

std::unique_ptr<Bindings> Updater::Bind() { return std::make_unique<Bindings>(this); }

Expected<void> Updater::update() {
  // Two pages may ask at once; their downloads, backups and renames must not interleave.
  std::unique_lock lock(update_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return Fail("another update is already running; wait until it ends");

  auto exe = exec_path_.empty() ? platform::GetExecutable() : platform::GetExecutable(exec_path_);
  if (!exe) return std::unexpected(exe.error());
  log_.LogInfof("Executable found %s", Describe(*exe));

  auto fetched = checks::FetchRelease(settings_->Get().PreRelease, *http_);
  if (!fetched) return Fail("could not fetch the release: %s", fetched.error().message);
  const checks::Release& release = *fetched;
  auto binary = release.GetBinary();
  if (!binary) return std::unexpected(binary.error());
  // Without a usable key nothing could be installed; stop before touching any file.
  if (!public_key_) return Fail("cannot verify release files: %s", public_key_.error().message);

  for (const auto& file : release.Files) {
    auto processed = processFile(file.Name, file.Url, *exe);
    if (processed) continue;
    log_.LogErrorf("Could not process %s: %s", Printable(file.Name), processed.error().message);
    if (file.IsBinary()) return processed;
  }
  return {};
}

Expected<void> Updater::processFile(const std::string& name, const std::string& url,
                                    const platform::Executable& exe) {
  if (auto valid = CheckReleaseFileName(name); !valid) return valid;
  std::string target = name == build::kExecutableName ? exe.Exec : exe.Dir + "/" + name;

  auto exists = files::LocalFileExists(target);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return updateFile(target, name, url, exe);

  // A new file: downloaded beside its final name, which it takes only once verified.
  fs::path temp = TempPathFor(platform::FsPath(target));
  if (auto downloaded = files::DownloadFile(platform::Utf8Path(temp), url, kReleaseDownload);
      !downloaded) {
    RemoveQuietly(temp);
    return downloaded;
  }
  auto signature = fetchSignature(name, url);
  if (!signature) {
    RemoveQuietly(temp);
    return std::unexpected(signature.error());
  }
  if (auto ok = checkSigned(name, minisign::VerifyFile(*public_key_, *signature, temp)); !ok) {
    RemoveQuietly(temp);
    return ok;
  }
  if (auto placed = RenamePath(temp, platform::FsPath(target)); !placed) {
    RemoveQuietly(temp);
    return placed;
  }
  installed_.insert(target);
  return {};
}

Expected<void> Updater::updateFile(const std::string& target, const std::string& name,
                                   const std::string& url, const platform::Executable& exe) {
  auto backup = prepareBackupDir(platform::FsPath(exe.Dir), info_.Version);
  if (!backup) return std::unexpected(backup.error());

  // Streamed to the disk with only the stall limit of downloads: a large executable on a slow
  // line takes longer than the overall limit of small requests.
  fs::path staged = TempPathFor(platform::FsPath(target));
  if (auto downloaded = files::DownloadFile(platform::Utf8Path(staged), url, kReleaseDownload);
      !downloaded) {
    RemoveQuietly(staged);
    return downloaded;
  }
  auto signature = fetchSignature(name, url);
  if (!signature) {
    RemoveQuietly(staged);
    return std::unexpected(signature.error());
  }
  if (auto ok = checkSigned(name, minisign::VerifyFile(*public_key_, *signature, staged)); !ok) {
    RemoveQuietly(staged);
    return ok;
  }
  // A file this process installed already is no file of the running version: the backup of
  // the real one, made by the first update, stays.
  std::optional<fs::path> keep;
  if (!installed_.contains(target)) keep = *backup / platform::FsPath(name);
  // On Windows the running executable is moved into the backup folder and the new one takes
  // its name; elsewhere the backup is a second name and the new file is renamed over the old.
  if (auto replaced = InstallFile(platform::FsPath(target), staged, keep); !replaced) {
    return replaced;
  }
  installed_.insert(target);
  return {};
}

Expected<minisign::Signature> Updater::fetchSignature(const std::string& name,
                                                      const std::string& url) {
  std::string signature_url = url + ".minisig";
  auto fail = [&](const std::string& reason) {
    return Fail("verification of %s failed: no valid signature at %s: %s", name, signature_url,
                reason);
  };
  auto response = http_->HttpGet(signature_url, /*authorized=*/false);
  if (!response) return fail(response.error().message);
  if ((*response)->StatusCode() != 200) {
    std::string status = (*response)->Status();
    (*response)->Close();
    return fail("bad status: " + status);
  }
  auto text = (*response)->ReadAll(kMaxSignatureFile);
  (*response)->Close();
  if (!text) return fail(text.error().message);
  auto parsed = minisign::ParseSignature(*text);
  if (!parsed) return fail(parsed.error().message);
  return parsed;
}

Expected<void> Updater::checkSigned(const std::string& name,
                                    const Expected<std::string>& verified) {
  if (!verified) return Fail("verification of %s failed: %s", name, verified.error().message);
  // The minisign tool records the signed file's name; a signature for another release file
  // must not vouch for this one.
  std::string signed_name = minisign::TrustedCommentField(*verified, "file");
  if (!signed_name.empty() && signed_name != name) {
    return Fail("verification of %s failed: the signature is for the file %s", name, signed_name);
  }
  return {};
}

Expected<void> Updater::restart() {
  Error error = platform::RestartSelf(exec_path_);
  log_.LogErrorf("Could not restart: %s", error.message);
  return std::unexpected(error);
}

Expected<void> Bindings::Update() { return updater_->update(); }

Expected<void> Bindings::Restart() { return updater_->restart(); }

}  // namespace zandrel::update
