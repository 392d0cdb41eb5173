#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "files/checksum_cache.h"
#include "files/files.h"

namespace zandrel::files {

// Hashes files on a few threads ahead of one thread that asks for their checksums in a known
// order, so that the cores stay busy across the end of each group of files (a livery's) and
// the asker finds most checksums ready.
//
// The paths come group by group from `next_group`, in the order they will be asked for. The
// asker announces each group with StartGroup before asking for its files with Md5; a group's
// results that were not asked for are dropped when the next group starts. Only a bounded
// number of files is hashed ahead, so a large library costs no more memory than a small one.
//
// A file is hashed as FileMd5 does, through the checksum cache when there is one, with the
// same results and errors. Where the CPU has vector lanes (Md5Lanes), each thread hashes
// several files at once.
//
// Thread rules: the constructor, StartGroup, Md5 and the destructor belong to one thread (the
// asker); `next_group` is only called on it. `cancelled` is called on the pool's threads as
// well, at the same time.
class HashAhead {
 public:
  // The paths of the next group; nothing once every group was given.
  using NextGroup = std::function<std::optional<std::vector<std::string>>()>;

  struct Options {
    // The most threads hashing at once (at least 1; with vector lanes at most 8, which hash
    // faster than files come from memory); they start as work comes.
    size_t threads = 1;
    // Where checksums are remembered, or nullptr.
    ChecksumCache* cache = nullptr;
    // Whether a thread may hash several files at once in vector lanes, where the CPU can.
    bool lanes = true;
  };

  // A hash asks `cancelled` (and whether the pool still wants its file) before each piece it
  // reads; `cancelled` should peek at a cancel, not take it, for the asker to take it in its
  // own order.
  HashAhead(NextGroup next_group, HashCancelled cancelled, Options options);
  // Stops the hashes in flight and waits for the threads.
  ~HashAhead();
  HashAhead(const HashAhead&) = delete;
  HashAhead& operator=(const HashAhead&) = delete;

  // Moves on to group `group` (counted from 0 in the order next_group gives them; never
  // back): the results of the groups before it are dropped, and its files and those of a
  // few groups after it are handed to the threads.
  void StartGroup(size_t group);
  // The checksum of `path` in the current group: the one hashed ahead (waiting for it while
  // it is hashed), else hashed now on this thread. A path asked for twice, or not given by
  // next_group, is hashed again. What the hash threw is thrown here.
  Expected<std::string> Md5(const std::string& path);

  // How many threads were started, for tests.
  size_t threads_started() const { return threads_.size(); }

 private:
  struct Job {
    std::string path;
    size_t group = 0;
    bool started = false;
    bool done = false;
    std::atomic<bool> dropped{false};
    Expected<std::string> result;
    std::exception_ptr failure;
  };
  using JobPtr = std::shared_ptr<Job>;

  struct Lane;

  // Asks next_group for groups until the current one and enough files ahead of it are given.
  void Fill();
  // Whether the threads are short of work and more could be given (mutex_ held).
  bool Hungry() const;
  // Takes the next queued job (mutex_ held, queue_ not empty).
  JobPtr TakeJob();
  // Marks a job done and tells the asker (mutex_ held).
  void Finish(Job& job);
  // A thread of the pool: one file at a time.
  void Work();
  // A thread of the pool: a file in each vector lane.
  void WorkLanes();
  void Run(Job& job);
  Expected<std::string> HashNow(const std::string& path, const std::atomic<bool>* dropped);
  bool Stopped(const std::atomic<bool>* dropped) const;

  NextGroup next_group_;
  HashCancelled cancelled_;
  ChecksumCache* cache_;
  bool lanes_;
  size_t max_threads_;
  size_t ahead_;  // files given to the threads and not started, at most (about)

  // The asker's own (current_group_ and all_given_ change with mutex_ held).
  size_t current_group_ = 0;
  size_t groups_given_ = 0;
  bool all_given_ = false;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable work_;     // a job was queued, or the pool stops
  std::condition_variable changed_;  // a job finished or started, for the waiting asker
  std::deque<JobPtr> jobs_;          // the jobs of the current group and later, in order
  std::deque<JobPtr> queue_;         // those not started, in order
  std::unordered_map<std::string, JobPtr> by_path_;  // those not yet asked for
  size_t idle_ = 0;
  bool asker_waiting_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace zandrel::files
