/*
 * Carries out sync runs on a background thread, one at a time, and answers the page's calls around
 * them. StartSync claims the run under run_mutex_, tells the observers and starts the thread;
 * RunSync loads the followed liveries, evaluates them, writes them if the run syncs, and clears
 * running_ at its end. Clean-ups go through the same mutex with their own flag, so that they and
 * the runs keep apart. OnStartup has to come first, as it creates the process manager and the item
 * store.
 */
#include "sync/sync.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "sync/evaluator.h"
#include "sync/loader.h"
#include "sync/syncer.h"

namespace zandrel::sync {

Sync::Sync(const settings::Settings& settings, const api::Endpoints& api)
    : settings_(settings), api_(api) {}

Sync::~Sync() {
  // Closing the queue releases waiting senders and stops the run at its next check.
  {
    std::lock_guard lock(run_mutex_);
    if (cancel_) cancel_->Close();
  }
  // Joined without run_mutex_, since the run takes that mutex to finish; holding it here would
  // deadlock.
  if (run_thread_.joinable()) run_thread_.join();
}

void Sync::OnStartup(core::Context* ctx) {
  pm_ = NewProcessManager(ctx);
  im_ = NewItemManager(ctx);
  log_.SetContext(ctx);
}

std::unique_ptr<Bindings> Sync::Bind() { return std::make_unique<Bindings>(this); }

void Sync::OnAppReady() { StartSync(settings_.Get().SyncOnStart); }

bool Sync::StartSync(bool sync) {
  {
    std::unique_lock lock(run_mutex_);
    if (running_) {
      // A check can become a sync until RunSync reads run_syncs_. It does so and sets
      // sync_decided_ under this same mutex, so a request is either seen by the run or refused.
      // Asking again after the switch, or once the comparing is over, returns false.
      if (sync && !run_syncs_ && !sync_decided_) {
        run_syncs_ = true;
        lock.unlock();
        // Sent outside the lock: whoever hears the record may ask about runs.
        pm_->SetCheckOnly(false);
        log_.LogPrintf("The check under way syncs when it is done.");
        return true;
      }
      lock.unlock();
      log_.LogPrintf("Sync already running.");
      return false;
    }
    // Claimed before the mutex is released, so that a second caller finds a run under way even
    // while its thread does not exist yet.
    running_ = true;
    run_syncs_ = sync;
    sync_decided_ = false;
    pm_->SetCheckOnly(!sync);
    cancel_ = std::make_shared<CancelQueue>();
  }
  // Told before the run's thread exists, so that they hear of its start before its end.
  for (const auto& observer : Observers()) {
    if (observer.started) observer.started(sync);
  }
  // Joining under run_mutex_ cannot deadlock here: the old thread gave up the mutex for the last
  // time before this call could find running_ false.
  std::lock_guard lock(run_mutex_);
  // The previous run's thread has finished its work; collect it before starting the next.
  if (run_thread_.joinable()) run_thread_.join();
  run_thread_ = std::thread([this, sync, cancel = cancel_] { RunSync(sync, cancel); });
  return true;
}

bool Sync::IsRunning() {
  std::lock_guard lock(run_mutex_);
  return running_;
}

void Sync::AddRunObserver(RunObserver observer) {
  std::lock_guard lock(observers_mutex_);
  observers_.push_back(std::move(observer));
}

std::vector<Sync::RunObserver> Sync::Observers() {
  std::lock_guard lock(observers_mutex_);
  return observers_;
}

void Sync::RunSync(bool sync, std::shared_ptr<CancelQueue> cancel) {
  {
    // A clean-up may have begun before this run was claimed. The wait gives up run_mutex_, which
    // RemoveUnfollowed needs to clear removing_.
    std::unique_lock lock(run_mutex_);
    removal_ended_.wait(lock, [&] { return !removing_; });
  }
  log_.LogPrintf("Start sync");
  pm_->SetCancelChan(cancel);
  bool synced = sync;
  // The steps sit in a lambda so that an early return leaves only them: the observers are still
  // told, the queue is closed and running_ is cleared.
  [&] {
    Loader loader = NewLoader(*pm_, api_, *im_, &log_);
    auto [items, loaded] = loader.InitAllItems();
    if (!loaded) return;
    TakeOver take_over;
    {
      // Ids added after this copy wait for the next run, while All stays set. A run whose load
      // failed has returned above and leaves the ids for the next.
      std::lock_guard lock(library_mutex_);
      followed_ = loader.followed();
      followed_known_ = true;
      take_over = take_over_;
      // A folder taken over holds the marker after this run; the next one needs no word.
      take_over_.Ids.clear();
    }
    std::optional<files::ChecksumCache> cache;
    if (!checksum_cache_file_.empty()) {
      cache.emplace(checksum_cache_file_, checksum_settle_time_);
      cache->Load();
    }
    files::ChecksumCache* checksums = cache ? &*cache : nullptr;
    bool evaluated =
        Evaluator(settings_.Get(), *pm_, *im_, checksums, take_over).ProcessItems(items);
    // Saved once the run's files are written, so that what it downloaded (checked against
    // its checksum as it streamed in) is not read again by the next run.
    auto save_cache = [&] {
      if (!cache) return;
      if (auto saved = cache->Save(evaluated); !saved) {
        log_.LogDebugf("Could not save the checksum cache: %s", saved.error().message);
      }
    };
    {
      // From here on StartSync no longer turns the check into a sync. The observers get the value
      // read here, as it may differ from what the run was started with.
      std::lock_guard lock(run_mutex_);
      sync_decided_ = true;
      synced = run_syncs_;
    }
    if (!evaluated) {
      save_cache();
      return;
    }
    bool written = !synced || NewSyncer(settings_.Get(), log_, *pm_, *im_, take_over, checksums)
                                  .ProcessItems(std::move(items));
    save_cache();
    if (!written) return;
    // The collections that loaded are done; the run still fails for the ones that did not.
    if (auto failure = loader.GetFailure()) pm_->Errored(failure->error, failure->message);
  }();
  // Told before the run counts as ended, so that whoever waits for the run also waits for
  // what its observers do with the outcome.
  for (const auto& observer : Observers()) {
    if (observer.ended) observer.ended(synced);
  }
  std::lock_guard lock(run_mutex_);
  // A request that no check took is dropped, and its sender released.
  cancel->Close();
  running_ = false;
  run_ended_.notify_all();
}

void Sync::StopSync() {
  if (!pm_ || !pm_->IsRunning()) return;
  std::shared_ptr<CancelQueue> cancel;
  {
    // Only the pointer is taken under the mutex. Send blocks until a check takes the request or
    // the queue closes, and the run needs run_mutex_ to close it. If the run has ended by then,
    // Send returns at once.
    std::lock_guard lock(run_mutex_);
    cancel = cancel_;
  }
  if (cancel) cancel->Send();
}

void Sync::WaitForRun() {
  std::unique_lock lock(run_mutex_);
  run_ended_.wait(lock, [&] { return !running_; });
}

Followed Sync::GetFollowed() const {
  std::lock_guard lock(library_mutex_);
  return followed_;
}

// Works on the caller's thread but claims running_ like a run, so RemoveUnfollowed refuses and
// WaitForRun waits meanwhile.
bool Sync::LoadFollowed() {
  {
    std::lock_guard lock(run_mutex_);
    if (running_) return false;
    running_ = true;
  }
  Loader loader = NewLoader(*pm_, api_, *im_, &log_);
  bool loaded = loader.InitAllItems().second;
  if (loaded) {
    std::lock_guard lock(library_mutex_);
    followed_ = loader.followed();
    followed_known_ = true;
  }
  if (auto failure = loader.GetFailure(); loaded && failure) {
    pm_->Errored(failure->error, failure->message);
  }
  std::lock_guard lock(run_mutex_);
  running_ = false;
  run_ended_.notify_all();
  return loaded;
}

LibraryReport Sync::GetLibrary() {
  Followed followed;
  bool known = false;
  {
    std::lock_guard lock(library_mutex_);
    followed = followed_;
    known = followed_known_;
  }
  // The scan works on copies, so library_mutex_ is free and a run can store its new list
  // meanwhile. A clean-up waits for the scan to end.
  std::shared_lock folder_lock(livery_folder_mutex_);
  return ReportLibrary(GameFolders().GetLiveryFolder(), followed, known);
}

std::vector<FolderRemoval> Sync::RemoveUnfollowed(const std::vector<std::string>& names) {
  {
    std::lock_guard lock(run_mutex_);
    if (running_ || removing_) {
      std::vector<FolderRemoval> refused;
      for (const auto& name : names) {
        refused.push_back({name, false, "Refused: a sync is running; try again when it ended"});
      }
      return refused;
    }
    // A flag instead of a held mutex: StartSync can return at once during a long removal, and its
    // thread waits in RunSync.
    removing_ = true;
  }
  // Before any load the record is empty and not complete, so everything is refused.
  Followed followed = GetFollowed();
  std::vector<FolderRemoval> outcomes;
  {
    std::unique_lock folder_lock(livery_folder_mutex_);
    outcomes = RemoveUnfollowedFolders(GameFolders().GetLiveryFolder(), followed, names,
                                       FileCare{settings_.Get().UseTrash});
  }
  for (const auto& outcome : outcomes) {
    log_.LogPrintf("Clean-up of %s: %s", outcome.FolderName, outcome.Outcome);
  }
  {
    std::lock_guard lock(run_mutex_);
    removing_ = false;
  }
  removal_ended_.notify_all();
  return outcomes;
}

void Sync::TakeOverFolder(int64_t livery_id) {
  {
    std::lock_guard lock(library_mutex_);
    // Added before the run starts, so that the run finds it. If a run under way has already copied
    // its ids, this one stays for the next.
    take_over_.Ids.insert(livery_id);
  }
  log_.LogPrintf("Taking over the folder of livery %d", livery_id);
  StartSync(true);
}

void Sync::SetTakeOverAll(bool all) {
  std::lock_guard lock(library_mutex_);
  take_over_.All = all;
}

CurrentProcess Sync::GetCurrentProcess() const { return pm_->GetCurrentProcess(); }

acc::Folders Sync::GameFolders() const {
  settings::Values values = settings_.Get();
  return acc::NewAccFolders(values.ACCDocumentsFolder, values.LiveryFolder);
}

void Sync::SyncCarFile(const std::string& name) {
  NewCarFileProcessor(*im_, GameFolders(), log_, settings_.Get().UseTrash).Process(name);
  log_.LogPrintf("Sync car file %s", name);
}

void Sync::RemoveCarFile(const std::string& name) {
  NewCarFileProcessor(*im_, GameFolders(), log_, settings_.Get().UseTrash).RemoveFile(name);
  log_.LogPrintf("Sync car file %s", name);
}

CarFileComparison Sync::CompareCarFile(const std::string& name) {
  std::error_code ec;
  // The error_code form lets a missing temporary folder be reported as a Problem in the result
  // instead of throwing.
  std::filesystem::path scratch = std::filesystem::temp_directory_path(ec);
  if (ec) {
    CarFileComparison unknown;
    unknown.Name = name;
    unknown.Problem = "No temporary folder: " + ec.message();
    return unknown;
  }
  return NewCarFileProcessor(*im_, GameFolders(), log_).Compare(name, scratch);
}

api::CarList Sync::GetCars() {
  {
    std::lock_guard lock(cars_mutex_);
    // The first non-empty list is kept for the life of this object; a failed or empty fetch is
    // not, so the next call asks again.
    if (!cars_.empty()) return cars_;
  }
  // Fetched without the lock, so two listings at once may both fetch.
  auto fetched = api_.GetCars();
  if (!fetched) {
    log_.LogErrorf("Error retreiving car infos");
    return {};
  }
  std::lock_guard lock(cars_mutex_);
  // If two fetches ran side by side, the first list stored wins and both callers return it.
  if (cars_.empty()) cars_ = std::move(*fetched);
  return cars_;
}

std::vector<GarageItem> Sync::GetGarage() {
  api::CarList cars = GetCars();
  return NewGarage(GameFolders(), *im_, std::move(cars)).ParseGarage();
}

std::unique_ptr<Sync> NewSync(const settings::Settings& settings, const api::Endpoints& api) {
  return std::make_unique<Sync>(settings, api);
}

void Bindings::StartSync() { sync_->StartSync(true); }
void Bindings::CancelSync() { sync_->StopSync(); }
void Bindings::SyncCarFile(std::string name) { sync_->SyncCarFile(name); }
void Bindings::RemoveCarFile(std::string name) { sync_->RemoveCarFile(name); }
CarFileComparison Bindings::CompareCarFile(std::string name) { return sync_->CompareCarFile(name); }
void Bindings::TakeOverFolder(int64_t livery_id) { sync_->TakeOverFolder(livery_id); }
LiverySyncItem Bindings::ModelLiverySyncItem() { return LiverySyncItem{}; }
CurrentProcess Bindings::GetCurrentProcess() { return sync_->GetCurrentProcess(); }
std::vector<LiverySyncItem> Bindings::GetSyncItemsFiltered(ItemFilter filter) {
  return sync_->item_manager().GetItemsFiltered(filter);
}
Json Bindings::GetSyncItemCardPage(ItemFilter filter, int64_t limit, int64_t offset) {
  return sync_->item_manager().GetItemCardPage(filter, limit, offset);
}
LiverySyncItem Bindings::GetSyncItem(int64_t livery_id) {
  // An unknown id gives a default item, as the found flag is dropped.
  return sync_->item_manager().GetItemForLivery(livery_id).first;
}
int64_t Bindings::GetSyncItemsCount() { return sync_->item_manager().GetItemsCount(); }
std::map<LiveryStatus, int64_t> Bindings::GetStatusMap() {
  return sync_->item_manager().GetStatusMap();
}
ListState Bindings::GetListState() { return sync_->item_manager().GetListState(); }
std::vector<GarageItem> Bindings::GetGarage() { return sync_->GetGarage(); }
LibraryReport Bindings::GetLibrary() { return sync_->GetLibrary(); }
std::vector<FolderRemoval> Bindings::RemoveUnfollowedFolders(std::vector<std::string> names) {
  return sync_->RemoveUnfollowed(names);
}

}  // namespace zandrel::sync
