#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/build_info.h"
#include "core/settings.h"
#include "demo/livery_server.h"
#include "net/http.h"
#include "support/fixtures.h"
#include "support/sync_fixtures.h"
#include "sync/sync.h"

namespace zandrel::testing {

// A sync service against the fake livery service, with the game's documents folder in a
// temporary folder.
class SyncServiceFixture {
 public:
  SyncServiceFixture() {
    if (!server.Start()) throw std::runtime_error("cannot start the fake service");
    settings::Values values = settings.Get();
    values.DDSOnly = false;
    settings.Update(values);
    api = std::make_unique<api::Endpoints>(&http, server.BaseUrl());
    sync = sync::NewSync(settings, *api);
    sync->OnStartup(frontend.ctx());
    bindings = sync->Bind();
  }

  std::filesystem::path Docs() const { return root / "Documents/Assetto Corsa Competizione"; }
  std::filesystem::path Liveries() const { return Docs() / "Customs/Liveries"; }
  std::filesystem::path Cars() const { return Docs() / "Customs/Cars"; }

  api::File Served(const std::string& id, const std::string& content) {
    server.SetFile("/files/" + id, content);
    return MakeFile(id, server.Url("/files/" + id), Md5Hex(content));
  }

  // Starts a run through the bindings and waits for its end.
  void RunToEnd() {
    bindings->StartSync();
    sync->WaitForRun();
  }

  // Calls CancelSync on a thread of its own and returns once the request waits in the run's
  // queue (or CancelSync returned).
  std::future<void> CancelFromThePage() {
    auto done = std::async(std::launch::async, [this] { bindings->CancelSync(); });
    while (!sync->process_manager().CancelPending() &&
           done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::this_thread::yield();
    }
    return done;
  }

  TempDir root;
  // The game's folders follow the Documents folder, which the environment moves here.
  ScopedEnv documents{"XDG_DOCUMENTS_DIR", (root / "Documents").string()};
  demo::LiveryServer server;
  settings::Settings settings;
  core::BuildInfo build{"1.0.0", "abc"};
  net::HttpHelper http{net::HeadersHelper([&s = settings] { return s.Get().ApiKey; }, &build)};
  std::unique_ptr<api::Endpoints> api;
  RecordingFrontend frontend;
  std::unique_ptr<sync::Sync> sync;
  std::unique_ptr<sync::Bindings> bindings;
};

}  // namespace zandrel::testing
