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
// Thread rules: the constructor, StartGroup, Md5 and the destructor belong to one thread (the
// asker); `next_group` is only called on it. `hash` and `cancelled` are called on the pool's
// threads as well, at the same time.
class HashAhead {
 public:
  // Hashes the file at `path`, asking `cancelled` between its pieces.
  using Hash =
      std::function<Expected<std::string>(const std::string& path, const HashCancelled& cancelled)>;
  // The paths of the next group; nothing once every group was given.
  using NextGroup = std::function<std::optional<std::vector<std::string>>()>;

  // `threads` is the most threads hashing at once (1 or more); they start as work comes. A
  // hash asks `cancelled` (and whether the pool is done with its file) between its pieces; it
  // should peek at a cancel, not take it, for the asker to take it in its own order.
  HashAhead(Hash hash, NextGroup next_group, HashCancelled cancelled, size_t threads);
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

  // Asks next_group for groups until the current one and enough files ahead of it are given.
  void Fill();
  // Whether the threads are short of work and more could be given (mutex_ held).
  bool Hungry() const;
  void Work();
  void Run(Job& job);
  Expected<std::string> HashNow(const std::string& path, const std::atomic<bool>* dropped);

  Hash hash_;
  NextGroup next_group_;
  HashCancelled cancelled_;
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
