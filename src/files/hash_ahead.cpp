#include "files/hash_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "files/file_handle.h"
#include "files/md5_lanes.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace zandrel::files {

namespace {

// Results held at most (each a path and a checksum), whatever a slow file keeps waiting.
constexpr size_t kMaxHeld = 1024;

// Threads of vector lanes at most: eight of them hash faster than the page cache or a disk
// gives the bytes, and each holds a buffer for every lane.
constexpr size_t kMaxLaneThreads = 8;

// Below this many files in flight, a thread hashes them one after another: a vector lane
// alone is slower than the plain MD5.
constexpr size_t kMinLanes = 3;

// A lane's buffer: room before the piece read for the bytes of the previous piece that did
// not make a whole block, and after it for the padding.
constexpr size_t kHead = Md5Lanes::kBlock;
constexpr size_t kLaneBuffer = kHead + kHashPiece + Md5Lanes::kMaxPadding;

}  // namespace

// One file in flight in a vector lane.
struct HashAhead::Lane {
  JobPtr job;
  FilePtr file;
  std::optional<FileIdentity> before;
  std::optional<FileIdentity> after;  // taken at the end of the read
  uint64_t total = 0;                 // bytes read
  size_t start = kHead;  // the bytes read and not yet hashed: buffer[start, end)
  size_t end = kHead;
  bool ended = false;  // read to its end, the padding in the buffer
};

HashAhead::HashAhead(NextGroup next_group, HashCancelled cancelled, Options options)
    : next_group_(std::move(next_group)),
      cancelled_(std::move(cancelled)),
      cache_(options.cache),
      lanes_(options.lanes && Md5Lanes::Available()),
      max_threads_(std::clamp<size_t>(options.threads, 1, lanes_ ? kMaxLaneThreads : SIZE_MAX)),
      // Enough queued that a thread finishing a file finds the next one while the asker is
      // still busy with its own.
      ahead_(2 * max_threads_ * (lanes_ ? Md5Lanes::kLanes : 1) + 4) {}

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
        threads_.emplace_back([this] { lanes_ ? WorkLanes() : Work(); });
      } catch (const std::system_error&) {
        // No more threads: those there, and the asker, do the rest.
        max_threads_ = threads_.size();
        break;
      }
    }
  }
}

HashAhead::JobPtr HashAhead::TakeJob() {
  JobPtr job = std::move(queue_.front());
  queue_.pop_front();
  job->started = true;
  return job;
}

void HashAhead::Finish(Job& job) {
  job.done = true;
  if (asker_waiting_) changed_.notify_one();
}

void HashAhead::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    --idle_;
    if (stop_) return;
    JobPtr job = TakeJob();
    bool tell = asker_waiting_ && Hungry();
    lock.unlock();
    if (tell) changed_.notify_one();
    Run(*job);
    lock.lock();
    Finish(*job);
  }
}

void HashAhead::WorkLanes() {
  constexpr size_t kLanes = Md5Lanes::kLanes;
  Md5Lanes md5;
  std::vector<Lane> lanes(kLanes);
  std::vector<std::vector<uint8_t>> buffers(kLanes);  // each made when its lane is first used
  // Sized once, so that nothing is allocated where a failure could not be handed on.
  std::vector<JobPtr> finished;
  finished.reserve(kLanes);
  std::vector<size_t> fresh;
  fresh.reserve(kLanes);
  size_t active = 0;
  // Ends a lane's file with `result`.
  auto end_lane = [&](Lane& lane, Expected<std::string> result) {
    lane.job->result = std::move(result);
    finished.push_back(std::move(lane.job));
    lane = Lane();
    --active;
  };
  std::unique_lock lock(mutex_);
  while (true) {
    if (active == 0) {
      ++idle_;
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      --idle_;
    }
    if (stop_) return;
    // Free lanes take queued files, leaving a share for the threads that wait for work.
    fresh.clear();
    size_t share = (queue_.size() + idle_) / (idle_ + 1);
    for (size_t l = 0; l < kLanes && fresh.size() < share && !queue_.empty(); ++l) {
      if (lanes[l].job) continue;
      lanes[l].job = TakeJob();
      fresh.push_back(l);
      ++active;
    }
    bool tell = asker_waiting_ && Hungry();
    lock.unlock();
    if (tell) changed_.notify_one();
    try {
      for (size_t l : fresh) {
        Lane& lane = lanes[l];
        buffers[l].resize(kLaneBuffer);
        const std::string& path = lane.job->path;
        // Opened once: its identity before and after the read is that of the file read, and
        // taken of the open file it costs no look at the path.
        auto opened = platform::OpenRegularFile(path);
        if (!opened) {
          end_lane(lane, Fail("open %s: %s", platform::DisplayPath(path), opened.error().text));
          continue;
        }
        lane.file.reset(*opened);
        if (cache_ != nullptr) {
          if (auto identity = OpenFileIdentity(lane.file.get())) {
            lane.before = *identity;
            if (auto known = cache_->KnownAs(path, *identity)) {
              end_lane(lane, std::move(*known));
              continue;
            }
          }
        }
        platform::PrepareSequentialRead(lane.file.get());
        md5.Reset(l);
      }
      // Every lane short of a whole block reads its next piece, or ends with its padding.
      for (size_t l = 0; l < kLanes; ++l) {
        Lane& lane = lanes[l];
        if (!lane.job || lane.ended || lane.end - lane.start >= Md5Lanes::kBlock) continue;
        const std::string& path = lane.job->path;
        if (Stopped(&lane.job->dropped) || (cancelled_ && cancelled_())) {
          end_lane(lane, Fail("read %s: cancelled", platform::DisplayPath(path)));
          continue;
        }
        uint8_t* buffer = buffers[l].data();
        size_t rest = lane.end - lane.start;
        std::memmove(buffer + kHead - rest, buffer + lane.start, rest);
        lane.start = kHead - rest;
        size_t n = std::fread(buffer + kHead, 1, kHashPiece, lane.file.get());
        lane.end = kHead + n;
        lane.total += n;
        if (n < kHashPiece) {
          if (std::ferror(lane.file.get())) {
            end_lane(lane, Fail("read %s: %s", platform::DisplayPath(path), LastErrorText(errno)));
            continue;
          }
          if (lane.before) {
            auto after = OpenFileIdentityNow(lane.file.get(), *lane.before);
            if (after) {
              lane.after = *after;
            } else {
              lane.before.reset();  // not remembered
            }
          }
          lane.file.reset();
          lane.end += Md5Lanes::Pad(buffer + lane.end, lane.total);
          lane.ended = true;
        }
      }
      // Whole blocks of every lane: side by side while enough files are in flight.
      if (active >= kMinLanes) {
        size_t blocks = SIZE_MAX;
        const uint8_t* data[kLanes] = {};
        const uint8_t* in_use = nullptr;
        for (size_t l = 0; l < kLanes; ++l) {
          if (!lanes[l].job) continue;
          data[l] = in_use = buffers[l].data() + lanes[l].start;
          blocks = std::min(blocks, (lanes[l].end - lanes[l].start) / Md5Lanes::kBlock);
        }
        // A free lane hashes another lane's bytes, its result unused.
        for (auto& lane_data : data) {
          if (lane_data == nullptr) lane_data = in_use;
        }
        md5.Compress(data, blocks);
        for (auto& lane : lanes) {
          if (lane.job) lane.start += blocks * Md5Lanes::kBlock;
        }
      } else {
        for (size_t l = 0; l < kLanes; ++l) {
          Lane& lane = lanes[l];
          if (!lane.job) continue;
          size_t blocks = (lane.end - lane.start) / Md5Lanes::kBlock;
          md5.CompressOne(l, buffers[l].data() + lane.start, blocks);
          lane.start += blocks * Md5Lanes::kBlock;
        }
      }
      for (size_t l = 0; l < kLanes; ++l) {
        Lane& lane = lanes[l];
        if (!lane.job || !lane.ended || lane.start != lane.end) continue;
        std::string digest = md5.HexDigest(l);
        if (cache_ != nullptr && lane.before && lane.after) {
          cache_->Hashed(lane.job->path, *lane.before, *lane.after, digest);
        }
        end_lane(lane, std::move(digest));
      }
    } catch (...) {
      // What failed is thrown to the asker of every file in flight here.
      for (auto& lane : lanes) {
        if (!lane.job) continue;
        lane.job->failure = std::current_exception();
        end_lane(lane, Fail("hash: failed"));
      }
    }
    lock.lock();
    for (auto& job : finished) Finish(*job);
    finished.clear();
  }
}

void HashAhead::Run(Job& job) {
  try {
    job.result = HashNow(job.path, &job.dropped);
  } catch (...) {
    job.failure = std::current_exception();
  }
}

bool HashAhead::Stopped(const std::atomic<bool>* dropped) const {
  return stop_ || (dropped != nullptr && *dropped);
}

Expected<std::string> HashAhead::HashNow(const std::string& path,
                                         const std::atomic<bool>* dropped) {
  HashCancelled cancelled = [this, dropped] {
    return Stopped(dropped) || (cancelled_ && cancelled_());
  };
  if (cache_ != nullptr) return cache_->Md5(path, cancelled);
  return FileMd5(path, cancelled);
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
