#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/livery_server.h"
#include "files/downloader.h"
#include "support/fixtures.h"
#include "support/sync_fixtures.h"
#include "sync/file_operations.h"
#include "sync/sync_processors.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::EntryNames;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

FileSyncItem Record(std::string name, std::string status, std::string url, fs::path path) {
  FileSyncItem file;
  // The name is copied here and moved only below, where it becomes the listed Id, so these steps
  // must keep their order.
  file.Name = name;
  api::File listed;
  listed.Id = std::move(name);
  listed.Url = std::move(url);
  file.File = std::move(listed);
  file.Status = std::move(status);
  file.LocalFilePath = path.string();
  return file;
}

// Serves files on 127.0.0.1 and holds every answer until `gate` requests are open at the same
// time; from then on all answers go through. An answer held for 10 seconds gives up with 504,
// and so does every later one, so downloads made one after another fail instead of hanging.
// Notes the client's port of every request: each connection has its own.
class GatedServer {
 public:
  explicit GatedServer(size_t gate) : gate_(gate) {
    // A thread for every request held at the gate at once, whatever the number of cores.
    server_.new_task_queue = [] {
      return new httplib::ThreadPool(2 * files::kMaxParallelDownloads);
    };
    server_.set_keep_alive_max_count(1000);
    server_.set_keep_alive_timeout(10);
    server_.Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ports_.insert(req.remote_port);
      ++requests_;
      most_at_once_ = std::max(most_at_once_, ++open_);
      if (open_ >= gate_) opened_ = true;
      gate_cv_.notify_all();
      gate_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return opened_ || gave_up_; });
      --open_;
      if (!opened_) {
        gave_up_ = true;
        res.status = 504;
        return;
      }
      res.set_content(files_.at(req.matches[1]), "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  // Opens the gate first, so that held answers finish at once and do not delay the shutdown. The
  // thread must be joined before the members it uses are destroyed.
  ~GatedServer() {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    gate_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  // The name goes into the URL unescaped, so it must consist of characters that need no escaping.
  std::string Serve(const std::string& name, std::string content) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(content);
    return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name;
  }

  size_t Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t MostAtOnce() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }
  size_t Connections() const {
    std::lock_guard lock(mutex_);
    return ports_.size();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  const size_t gate_;
  // Guards files_, ports_, the counters and both flags, which the handlers and the test thread
  // share. Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable gate_cv_;
  std::map<std::string, std::string> files_;
  std::set<int> ports_;
  size_t requests_ = 0;
  size_t open_ = 0;
  size_t most_at_once_ = 0;
  bool opened_ = false;
  bool gave_up_ = false;  // after one answer gave up, the others do at once
};

// Two liveries of more files each than download at once, synced by one processor as a run does.
TEST(DownloadConcurrencyTest, FilesDownloadSideBySideOverReusedConnections) {
  GatedServer server(files::kMaxParallelDownloads);
  TempDir dir;
  DownloadFileProcessor processor = NewDownloadFileProcessor();
  const int files_per_livery = static_cast<int>(files::kMaxParallelDownloads) + 2;
  for (int livery = 0; livery < 2; ++livery) {
    std::string folder = "livery" + std::to_string(livery);
    fs::create_directories(dir / folder);
    LiverySyncItem item;
    item.Status = livery_status::kNew;
    for (int i = 0; i < files_per_livery; ++i) {
      std::string name = folder + "_" + std::to_string(i) + ".dds";
      std::string url = server.Serve(name, std::string(100'000 + i, static_cast<char>('a' + i)));
      item.LiveryFiles.push_back(Record(name, file_status::kNew, url, dir / folder / name));
    }
    item = processor.ProcessItem(std::move(item));
    EXPECT_EQ(item.Status, livery_status::kCreated) << folder;
    for (int i = 0; i < files_per_livery; ++i) {
      const auto& file = item.LiveryFiles[i];
      EXPECT_EQ(file.Status, file_status::kCreated) << file.StatusMessage;
      EXPECT_TRUE(ReadFile(file.LocalFilePath) ==
                  std::string(100'000 + i, static_cast<char>('a' + i)))
          << file.Name;
    }
  }
  EXPECT_EQ(server.Requests(), 2u * files_per_livery);
  EXPECT_EQ(server.MostAtOnce(), files::kMaxParallelDownloads);
  // Without reuse every request would come on a connection of its own.
  EXPECT_LE(server.Connections(), files::kMaxParallelDownloads);
}

// Callers on two threads share one downloader: the slow file of one holds up none of the
// other's, and a cancel then stops the slow one, leaving no temporary file.
TEST(DownloadConcurrencyTest, ASlowCallerHoldsUpNoOtherAndACancelStopsIt) {
  demo::LiveryServer server;
  ASSERT_TRUE(server.Start().has_value());
  TempDir dir;
  demo::Reply trickle;
  trickle.body = std::string(30, 't');
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = std::chrono::seconds(1);
  server.SetReply("/files/slow.dds", trickle);
  std::atomic<bool> cancel{false};
  files::Downloader downloader({.cancelled = [&cancel] { return cancel.load(); }});

  std::vector<files::DownloadRequest> slow = {
      {(dir / "slow" / "slow.dds").string(), server.Url("/files/slow.dds")}};
  fs::create_directories(dir / "slow");
  std::vector<Expected<void>> slow_results;
  std::thread slow_caller([&] { slow_results = downloader.DownloadAll(slow); });
  while (server.Requests("/files/slow.dds").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  fs::create_directories(dir / "fast");
  std::vector<files::DownloadRequest> fast;
  for (int i = 0; i < 3; ++i) {
    std::string name = "fast" + std::to_string(i) + ".png";
    server.SetFile("/files/" + name, name);
    fast.push_back(
        {(dir / "fast" / name).string(), server.Url("/files/" + name), testing::Md5Hex(name)});
  }
  auto fast_results = downloader.DownloadAll(fast);
  for (size_t i = 0; i < fast.size(); ++i) {
    EXPECT_TRUE(fast_results[i].has_value()) << fast_results[i].error().message;
    EXPECT_EQ(ReadFile(fast[i].destination), "fast" + std::to_string(i) + ".png");
  }
  // The slow one is still on its way.
  EXPECT_TRUE(EntryNames(dir / "slow").size() == 1u &&
              EntryNames(dir / "slow")[0].ends_with(".zandrel-download"));

  cancel = true;
  slow_caller.join();
  ASSERT_EQ(slow_results.size(), 1u);
  ASSERT_FALSE(slow_results[0].has_value());
  EXPECT_TRUE(files::IsCancelled(slow_results[0].error())) << slow_results[0].error().message;
  EXPECT_TRUE(EntryNames(dir / "slow").empty());
}

// Every record ends as the operations applied one after another in list order leave it.
TEST(DownloadConcurrencyTest, RecordsEndAsInListOrder) {
  demo::LiveryServer server;
  ASSERT_TRUE(server.Start().has_value());
  TempDir dir;
  fs::path liv = dir / "liv";
  auto served = [&](const std::string& name, std::string content) {
    server.SetFile("/files/" + name, std::move(content));
    return server.Url("/files/" + name);
  };
  WriteFile(liv / "changed.dds", "old changed");
  WriteFile(liv / "withdrawn.png", "withdrawn");
  WriteFile(liv / "dropped.dds", "old dropped");
  WriteFile(liv / "same.png", "same");
  demo::Reply dropped;
  dropped.body = std::string(50'000, 'd');
  // The transfer breaks off after 20000 of 50000 bytes, so the update must fail and leave the old
  // file in place.
  dropped.drop_after = 20'000;
  server.SetReply("/files/dropped.dds", dropped);
  // The first of two downloads into one place is the slower one; the later one must win.
  demo::Reply slow;
  slow.body = "first";
  // The five bytes of "first" go out as 2, 2 and 1, with pauses between them.
  slow.trickle_bytes = 2;
  slow.trickle_interval = std::chrono::milliseconds(100);
  server.SetReply("/files/twice-first", slow);

  struct Case {
    FileSyncItem record;
    std::string status;
    std::string message;  // the whole message, or its start when it ends in "..."
  };
  auto path = [&](const std::string& name) { return (liv / name).string(); };
  // Nothing creates this parent folder, so opening the destination fails.
  std::string no_folder = (dir / "no-folder" / "elsewhere.png").string();
  std::string dropped_url = server.Url("/files/dropped.dds");
  // The order matters: the twice.png records share one destination, as do the gone.png records,
  // and the later record of each pair decides what is on disk.
  Case cases[] = {
      {Record("new.png", "new", served("new.png", "new bytes"), liv / "new.png"), "created",
       "Downloaded file"},
      {Record("changed.dds", "update_pending", served("changed.dds", "changed"),
              liv / "changed.dds"),
       "updated", "Downloaded file"},
      {Record("withdrawn.png", "removal_pending", "", liv / "withdrawn.png"), "removed",
       "Removed file"},
      {Record("missing.png", "new", server.Url("/files/missing.png"), liv / "missing.png"),
       "failed",
       "Could not download " + path("missing.png") + ": the server answered 404 Not Found"},
      {Record("dropped.dds", "update_pending", dropped_url, liv / "dropped.dds"), "failed",
       "Could not update " + path("dropped.dds") + ": Get \"" + dropped_url + "\": ..."},
      {Record("elsewhere.png", "new", served("elsewhere.png", "x"), no_folder), "failed",
       "Could not create " + no_folder + ": open " + no_folder + ": " +
           testing::MissingFolderText()},
      {Record("same.png", "unchanged", served("same.png", "same"), liv / "same.png"), "unchanged",
       ""},
      {Record("../refused.png", "new", served("refused.png", "x"), ""), "failed",
       "Could not create : no local path for file \"../refused.png\""},
      {Record("twice.png", "new", server.Url("/files/twice-first"), liv / "twice.png"), "created",
       "Downloaded file"},
      {Record("twice.png", "update_pending", served("twice-second", "second"), liv / "twice.png"),
       "updated", "Downloaded file"},
      {Record("gone.png", "new", served("gone.png", "gone"), liv / "gone.png"), "created",
       "Downloaded file"},
      {Record("gone.png", "removal_pending", "", liv / "gone.png"), "removed", "Removed file"},
  };
  LiverySyncItem item;
  item.Status = livery_status::kUpdatePending;
  for (const auto& c : cases) item.LiveryFiles.push_back(c.record);

  item = DownloadFileProcessor().ProcessItem(std::move(item));
  // One failed file is enough to fail the livery, yet the other records keep their own results.
  EXPECT_EQ(item.Status, livery_status::kFailed);
  EXPECT_EQ(item.StatusMessage, "Failed while syncing files");
  // The loop below pairs records and cases by index, so a different count must end the test here.
  ASSERT_EQ(item.LiveryFiles.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& file = item.LiveryFiles[i];
    const auto& c = cases[i];
    EXPECT_EQ(file.Name, c.record.Name) << i;
    EXPECT_EQ(file.Status, c.status) << i << " " << file.Name;
    // The three dots are cut off and the rest compared as a prefix, since the text after the URL
    // is the transfer's own error.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(file.StatusMessage.starts_with(c.message.substr(0, c.message.size() - 3)))
          << file.StatusMessage;
    } else {
      EXPECT_EQ(file.StatusMessage, c.message) << i << " " << file.Name;
    }
  }
  EXPECT_EQ(ReadFile(liv / "new.png"), "new bytes");
  EXPECT_EQ(ReadFile(liv / "changed.dds"), "changed");
  EXPECT_EQ(ReadFile(liv / "dropped.dds"), "old dropped");
  EXPECT_EQ(ReadFile(liv / "twice.png"), "second");
  // No temporary file stays behind, and nothing appears outside the livery's folder.
  EXPECT_EQ(EntryNames(liv), (std::vector<std::string>{"changed.dds", "dropped.dds", "new.png",
                                                       "same.png", "twice.png"}));
  // Neither the missing folder nor the refused "../" name may have left anything beside liv.
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"liv"});
}

}  // namespace
}  // namespace zandrel::sync
