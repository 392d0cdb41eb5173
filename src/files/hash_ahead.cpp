#include "files/hash_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace zandrel::files {

namespace {

// Results held at most (each a path and a checksum), whatever a slow file keeps waiting.
constexpr size_t kMaxHeld = 1024;

}  // namespace

HashAhead::HashAhead(Hash hash, NextGroup next_group, HashCancelled cancelled, size_t threads)
    : hash_(std::move(hash)),
      next_group_(std::move(next_group)),
      cancelled_(std::move(cancelled)),
      max_threads_(std::max<size_t>(1, threads)),
      // Enough queued that a thread finishing a file finds the next one while the asker is
      // still busy with its own.
      ahead_(4 * max_threads_ + 4) {}

HashAhead::~HashAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (auto& job : jobs_) job->dropped = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool HashAhead::Hungry() const {
  return !all_given_ && queue_.size() < ahead_ / 2 && jobs_.size() < kMaxHeld;
}

void HashAhead::StartGroup(size_t group) {
  {
    std::lock_guard lock(mutex_);
    current_group_ = std::max(current_group_, group);
    while (!jobs_.empty() && jobs_.front()->group < current_group_) {
      JobPtr job = std::move(jobs_.front());
      jobs_.pop_front();
      job->dropped = true;
      auto found = by_path_.find(job->path);
      if (found != by_path_.end() && found->second == job) by_path_.erase(found);
    }
    // Queued jobs are in group order: the dropped ones are at the front.
    while (!queue_.empty() && queue_.front()->group < current_group_) queue_.pop_front();
  }
  Fill();
}

void HashAhead::Fill() {
  while (!all_given_) {
    size_t given = 0;
    {
      std::lock_guard lock(mutex_);
      bool enough = queue_.size() >= ahead_ || jobs_.size() >= kMaxHeld;
      if (groups_given_ > current_group_ && enough) break;
    }
    std::optional<std::vector<std::string>> paths = next_group_();
    if (!paths) {
      std::lock_guard lock(mutex_);
      all_given_ = true;
      break;
    }
    size_t group = groups_given_++;
    if (group < current_group_) continue;  // the asker is past it already
    {
      std::lock_guard lock(mutex_);
      for (auto& path : *paths) {
        // A path already waiting is hashed once; a second ask hashes it again.
        if (by_path_.contains(path)) continue;
        auto job = std::make_shared<Job>();
        job->path = std::move(path);
        job->group = group;
        by_path_.emplace(job->path, job);
        jobs_.push_back(job);
        queue_.push_back(std::move(job));
        ++given;
      }
      if (given == 0) continue;
      given = std::min(given, idle_);
    }
    // Idle threads take the new work; beyond them, threads start up to the most allowed.
    for (size_t i = 0; i < given; ++i) work_.notify_one();
    size_t waiting = 0;
    {
      std::lock_guard lock(mutex_);
      waiting = queue_.size() > idle_ ? queue_.size() - idle_ : 0;
    }
    while (waiting-- > 0 && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // No more threads: those there, and the asker, do the rest.
        max_threads_ = threads_.size();
        break;
      }
    }
  }
}

void HashAhead::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    --idle_;
    if (stop_) return;
    JobPtr job = std::move(queue_.front());
    queue_.pop_front();
    job->started = true;
    bool tell = asker_waiting_ && Hungry();
    lock.unlock();
    if (tell) changed_.notify_one();
    Run(*job);
    lock.lock();
    job->done = true;
    if (asker_waiting_) changed_.notify_one();
  }
}

void HashAhead::Run(Job& job) {
  try {
    job.result = HashNow(job.path, &job.dropped);
  } catch (...) {
    job.failure = std::current_exception();
  }
}

Expected<std::string> HashAhead::HashNow(const std::string& path,
                                         const std::atomic<bool>* dropped) {
  return hash_(path, [this, dropped] {
    return stop_ || (dropped != nullptr && *dropped) || (cancelled_ && cancelled_());
  });
}

Expected<std::string> HashAhead::Md5(const std::string& path) {
  std::unique_lock lock(mutex_);
  auto found = by_path_.find(path);
  if (found == by_path_.end()) {
    lock.unlock();
    return HashNow(path, nullptr);
  }
  JobPtr job = found->second;
  by_path_.erase(found);
  if (!job->started) {
    // No thread got to it yet: the asker hashes it rather than wait.
    job->started = true;
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    lock.unlock();
    Run(*job);
    lock.lock();
    job->done = true;
  }
  while (!job->done) {
    if (Hungry()) {
      // The threads run short while this file is still hashed: give them the next groups.
      lock.unlock();
      Fill();
      lock.lock();
      continue;
    }
    asker_waiting_ = true;
    changed_.wait(lock);
    asker_waiting_ = false;
  }
  lock.unlock();
  if (job->failure) std::rethrow_exception(job->failure);
  return std::move(job->result);
}

}  // namespace zandrel::files
