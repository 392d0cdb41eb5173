#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/build_info.h"
#include "core/context.h"
#include "core/error.h"
#include "core/logging.h"
#include "core/settings.h"
#include "platform/process.h"
#include "update/minisign.h"
#include "update/replace.h"

namespace zandrel::net {
class HttpHelper;
}

namespace zandrel::update {

class Bindings;

// Installs the files of the release that the manifest names next to the running executable,
// keeping each replaced file in "old_versions/<running version>", and restarts the program.
// Every file is installed only after its bytes passed the release signature check.
class Updater {
 public:
  // `exec_path`: the running executable's path as the system reported it when the program
  // started (see platform::RestartSelf). `public_key`: the release signing key in any form
  // that minisign::ParsePublicKey reads.
  Updater(core::BuildInfo info, settings::Settings* settings, net::HttpHelper* http,
          std::string exec_path, std::string public_key);

  void OnStartup(core::Context* ctx);
  std::unique_ptr<Bindings> Bind();

  // The body of Update(): no error means that the executable was replaced. Refused while
  // another update of this object runs.
  Expected<void> update();
  // Installs one release file.
  Expected<void> processFile(const std::string& name, const std::string& url,
                             const platform::Executable& exe);
  // Replaces the existing `target` of release file `name`, keeping the old copy.
  Expected<void> updateFile(const std::string& target, const std::string& name,
                            const std::string& url, const platform::Executable& exe);
  // The body of Restart(): returns only when the new process could not be started.
  Expected<void> restart();

 private:
  // The signature of release file `name` published at `url` + ".minisig".
  Expected<minisign::Signature> fetchSignature(const std::string& name, const std::string& url);
  Expected<void> checkSigned(const std::string& name, const Expected<std::string>& verified);

  core::BuildInfo info_;
  settings::Settings* settings_;
  net::HttpHelper* http_;
  std::string exec_path_;
  Expected<minisign::PublicKey> public_key_;
  log::Logger log_;
  // Held for a whole update.
  std::mutex update_mutex_;
  // Targets this process has installed (guarded by update_mutex_): the running version's
  // copy of each is already in the backup folder.
  std::set<std::string> installed_;
};

// The updater for this process: the executable's path as it is now, at start-up, and the
// release key of the build (ZANDREL_RELEASE_PUBKEY overrides it).
std::unique_ptr<Updater> NewUpdater(const core::BuildInfo& info, settings::Settings* settings,
                                    net::HttpHelper* http);

// The update's face to the page.
class Bindings {
 public:
  explicit Bindings(Updater* updater) : updater_(updater) {}
  Expected<void> Update();
  Expected<void> Restart();

 private:
  Updater* updater_;
};

}  // namespace zandrel::update
