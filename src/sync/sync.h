#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/endpoints.h"
#include "api/records.h"
#include "core/context.h"
#include "core/logging.h"
#include "core/settings.h"
#include "files/checksum_cache.h"
#include "sync/cleanup.h"
#include "sync/garage.h"
#include "sync/library.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

class Bindings;

// The sync engine's face to the application: runs, cancel requests, the item store, the
// single car-file operations and the garage.
class Sync {
 public:
  Sync(const settings::Settings& settings, const api::Endpoints& api);
  ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  // Creates the process manager and the item store with the context. The application
  // subscribes OnAppReady to the page's "app:ready" right after.
  void OnStartup(core::Context* ctx);
  std::unique_ptr<Bindings> Bind();
  // Where runs remember the checksums of local files between runs (the user's cache folder);
  // without one, every run reads every file. Set before the first run.
  // `settle_time` as the cache's (tests shorten it).
  void SetChecksumCacheFile(std::filesystem::path file, std::chrono::nanoseconds settle_time =
                                                            files::ChecksumCache::kSettleTime) {
    checksum_cache_file_ = std::move(file);
    checksum_settle_time_ = settle_time;
  }

  // The page's "app:ready": a run that syncs when SyncOnStart is on.
  void OnAppReady();
  // Starts a run unless one is under way; returns at once. True when this call started it, or
  // when it turned a run that only compares, and has not finished comparing, into one that
  // syncs: a "Sync liveries" pressed during the check at start-up is not lost.
  bool StartSync(bool sync);
  // Whether a run is under way.
  bool IsRunning();
  // Told when any run starts (on the starting thread) and when it ends (on the run's thread,
  // once the process record holds its outcome, before WaitForRun returns); `sync` false for a
  // run that only compares. Observers must not start or wait for runs themselves.
  struct RunObserver {
    std::function<void(bool sync)> started;
    std::function<void(bool sync)> ended;
  };
  void AddRunObserver(RunObserver observer);
  // Hands a cancel request to the running run and waits until one of its checks takes it;
  // returns at once when no process runs or the run ends first.
  void StopSync();
  // Waits until the current run, if any, has ended.
  void WaitForRun();

  // What the followed collections listed at the last load of a run; not complete before one.
  Followed GetFollowed() const;
  // Loads the followed collections and their liveries (no evaluation, no downloads) and keeps
  // them like a run does; for the terminal's clean-up. False when the list could not be
  // loaded (the process record says why) or a run is under way.
  bool LoadFollowed();
  // The livery folder's sizes by what the last load found followed. The folder is scanned on
  // the caller's thread with no lock held, so a run under way is not held up.
  LibraryReport GetLibrary();
  // Removes the named folders that no followed collection lists any more (see
  // RemoveUnfollowedFolders). Refused while a run is under way; a run started meanwhile waits
  // until the removals are done.
  std::vector<FolderRemoval> RemoveUnfollowed(const std::vector<std::string>& names);
  // Lets the next run sync into the livery's folder although it was not made by this program
  // (its differing files go to the trash first), and starts that run.
  void TakeOverFolder(int64_t livery_id);
  // Lets every run take over every such folder (the terminal's --take-over).
  void SetTakeOverAll(bool all);

  CurrentProcess GetCurrentProcess() const;
  void SyncCarFile(const std::string& name);
  void RemoveCarFile(const std::string& name);
  // The race numbers of the car file on disk and of the service's, before an update replaces
  // one with the other; the service's file is fetched into the system's temporary folder.
  CarFileComparison CompareCarFile(const std::string& name);
  std::vector<GarageItem> GetGarage();

  ProcessManager& process_manager() { return *pm_; }
  ItemManager& item_manager() { return *im_; }
  log::Logger& logger() { return log_; }

 private:
  void RunSync(bool sync, std::shared_ptr<CancelQueue> cancel);
  std::vector<RunObserver> Observers();
  api::CarList GetCars();
  acc::Folders GameFolders() const;

  const settings::Settings& settings_;
  const api::Endpoints& api_;
  std::unique_ptr<ProcessManager> pm_;
  std::unique_ptr<ItemManager> im_;
  log::Logger log_;
  std::filesystem::path checksum_cache_file_;
  std::chrono::nanoseconds checksum_settle_time_ = files::ChecksumCache::kSettleTime;

  std::mutex run_mutex_;
  std::condition_variable run_ended_;
  bool running_ = false;
  // Whether the run under way syncs after comparing, and whether it has passed that point.
  bool run_syncs_ = false;
  bool sync_decided_ = false;
  bool removing_ = false;
  std::condition_variable removal_ended_;
  // Measuring the livery folder shares it; a clean-up holds it alone. On Windows a folder that
  // is being read cannot be removed: a clean-up beside a measure would delete a folder's files
  // and its marker, keep the folder, and then no longer know it as Zandrel's.
  std::shared_mutex livery_folder_mutex_;
  std::shared_ptr<CancelQueue> cancel_;
  std::thread run_thread_;
  std::mutex observers_mutex_;
  std::vector<RunObserver> observers_;

  mutable std::mutex library_mutex_;
  Followed followed_;
  TakeOver take_over_;  // for the next run
  // Whether a load has filled followed_.
  bool followed_known_ = false;

  std::mutex cars_mutex_;
  api::CarList cars_;  // filled by the first fetch that returns cars
};

std::unique_ptr<Sync> NewSync(const settings::Settings& settings, const api::Endpoints& api);

// The sync service's methods as the page calls them (object "sync").
class Bindings {
 public:
  explicit Bindings(Sync* sync) : sync_(sync) {}

  void StartSync();
  void CancelSync();
  void SyncCarFile(std::string name);
  void RemoveCarFile(std::string name);
  CarFileComparison CompareCarFile(std::string name);
  // Starts a run that syncs into the livery's folder although this program did not make it.
  void TakeOverFolder(int64_t livery_id);
  LiverySyncItem ModelLiverySyncItem();
  CurrentProcess GetCurrentProcess();
  std::vector<LiverySyncItem> GetSyncItemsFiltered(ItemFilter filter);
  Json GetSyncItemCardPage(ItemFilter filter, int64_t limit, int64_t offset);
  LiverySyncItem GetSyncItem(int64_t livery_id);
  int64_t GetSyncItemsCount();
  std::map<LiveryStatus, int64_t> GetStatusMap();
  ListState GetListState();
  std::vector<GarageItem> GetGarage();
  LibraryReport GetLibrary();
  std::vector<FolderRemoval> RemoveUnfollowedFolders(std::vector<std::string> names);

 private:
  Sync* sync_;
};

}  // namespace zandrel::sync
