/*
 * Takes one download from a temporary file beside the destination to a checked file renamed over
 * it. Open comes first, then the status and the body, which gathers in a piece-sized buffer that
 * goes to the file whenever it is full, and Finish weighs all results before it flushes and
 * renames. A watching thread reads progress and requests a stop through atomics, and Finish turns
 * that stop into the error.
 */
#include "files/download_job.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/direct_io.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace zandrel::files {

namespace {

// How many bytes of a download are handed to the disk at a time.
constexpr size_t kWriteBehindBytes = 4 * 1024 * 1024;
// The bytes gathered before one write to the file: one piece of the lanes' MD5.
constexpr size_t kWriteBufferBytes = DownloadMd5::kPieceBytes;
static_assert(DownloadMd5::kPieceAlignment % platform::kDirectWriteAlignment == 0);

// IsCancelled compares this whole text, so an error that wraps it in more words no longer counts
// as a cancel.
constexpr char kCancelledMessage[] = "download cancelled";
constexpr std::string_view kBadStatusPrefix = "bad status: ";

long long Seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

bool IsCancelled(const Error& error) { return error.message == kCancelledMessage; }

// Undoes what Answer put together: "bad status: 404 Not Found" gives "404 Not Found".
std::optional<std::string> RefusedStatus(const Error& error) {
  if (!error.message.starts_with(kBadStatusPrefix)) return std::nullopt;
  return error.message.substr(kBadStatusPrefix.size());
}

std::unexpected<Error> DownloadCancelled() { return Fail(kCancelledMessage); }

DownloadJob::~DownloadJob() { Discard(); }

Expected<void> DownloadJob::Open(const DownloadRequest& request, const DownloadOptions& options,
                                 DownloadMd5* lanes) {
  request_ = &request;
  options_ = &options;
  lanes_ = lanes;
  std::error_code ec;
  if (std::filesystem::is_directory(platform::FsPath(request.destination), ec)) {
    return Fail("open %s: %s", platform::DisplayPath(request.destination), ErrnoText(EISDIR));
  }
  if (!md5_.ok()) return Fail("Get \"%s\": MD5 digest not available", request.url);
  auto temp = CreateTempBeside(request.destination);
  if (!temp) return std::unexpected(temp.error());
  temp_path_ = std::move(temp->first);
  file_ = std::move(temp->second);
  if (lanes_ != nullptr) {
    lanes_md5_ = lanes_->Open();
    buffer_ = lanes_md5_->Take();
  } else {
    buffer_ = DownloadMd5::NewPiece();
  }
  direct_ = platform::StartDirectWrites(file_.get());
  // The rate becomes a byte count for a whole window, fractions of a second included: 1000 bytes
  // per second over 1.5 seconds asks for 1500 bytes.
  window_floor_ = static_cast<size_t>(
      options.min_rate_bytes_per_second *
      std::chrono::duration_cast<std::chrono::duration<double>>(options.min_rate_window).count());
  Touch();
  window_start_ = LastProgress();
  return {};
}

void DownloadJob::Touch() { last_progress_ = Clock::now().time_since_epoch().count(); }

DownloadJob::Clock::time_point DownloadJob::LastProgress() const {
  return Clock::time_point(Clock::duration(last_progress_.load()));
}

Expected<void> DownloadJob::Answer(long code, const std::string& status) {
  if (code == 200) return {};
  return Failed(Fail("%s%s", kBadStatusPrefix, status.empty() ? std::to_string(code) : status));
}

Expected<void> DownloadJob::Write(const char* data, size_t size) {
  Touch();
  size_t received = received_.load();
  // Comparing with the room left cannot overflow as a sum could: with a cap of 100 and 90
  // received, 10 more bytes pass and 11 fail. A cap of 0 means no limit.
  if (options_->max_bytes != 0 && size > options_->max_bytes - received) {
    return Failed(Fail("Get \"%s\": the file is larger than %d bytes", url(), options_->max_bytes));
  }
  if (!lanes_md5_) md5_.Update(data, size);
  received_ = received + size;
  // One call may fill several pieces or none: 600 KB into an empty buffer write two pieces of 256
  // KB and leave 88 KB for later.
  while (size > 0) {
    size_t piece = std::min(size, kWriteBufferBytes - buffered_);
    std::memcpy(buffer_.get() + buffered_, data, piece);
    buffered_ += piece;
    data += piece;
    size -= piece;
    if (buffered_ == kWriteBufferBytes) {
      if (auto written = WriteBuffer(); !written) return Failed(std::unexpected(written.error()));
      // The piece on the disk waits for company in the lanes; the next bytes go to another.
      if (lanes_md5_) {
        // The piece is handed over only after its write, as another thread may hash and reuse it
        // from here on.
        lanes_md5_->Add(std::move(buffer_));
        buffer_ = lanes_md5_->Take();
      }
    }
  }
  return {};
}

Expected<void> DownloadJob::WriteBuffer() {
  if (auto written = platform::WriteDirect(file_.get(), buffer_.get(), buffered_); !written) {
    return Fail("write: %s", written.error().text);
  }
  written_ += buffered_;
  buffered_ = 0;
  // Through the page cache, the disk writes while the rest comes in, so that the flush before
  // the rename is short.
  if (!direct_ && written_ - writing_from_ >= kWriteBehindBytes) {
    platform::StartWritingToDisk(file_.get(), writing_from_, written_ - writing_from_);
    writing_from_ = written_;
  }
  return {};
}

std::unexpected<Error> DownloadJob::Failed(std::unexpected<Error> failure) {
  if (!failure_) failure_ = failure.error();
  return failure;
}

void DownloadJob::Stop(DownloadStop reason) {
  DownloadStop none = DownloadStop::kNone;
  // The exchange succeeds only from kNone, so when a cancel and a stall race, the first reason
  // stays.
  stop_.compare_exchange_strong(none, reason);
}

DownloadStop DownloadJob::Watch(Clock::time_point now) {
  if (now - LastProgress() >= options_->stall_timeout) return DownloadStop::kStalled;
  if (now - window_start_ >= options_->min_rate_window) {
    size_t received = received_.load();
    // Only this window's bytes count: with a floor of 30000, going from 50000 to 70000 brings
    // 20000 and is too slow, however fast earlier windows were.
    bool too_slow = received - window_start_bytes_ < window_floor_;
    window_start_ = now;
    window_start_bytes_ = received;
    if (too_slow) return DownloadStop::kTooSlow;
  }
  return DownloadStop::kNone;
}

DownloadJob::Clock::time_point DownloadJob::NextWatch() const {
  return std::min(LastProgress() + options_->stall_timeout,
                  window_start_ + options_->min_rate_window);
}

Expected<void> DownloadJob::Outcome(const Expected<void>& transfer) {
  // A stop is reported ahead of the errors it may cause in the engine, and a failed status or
  // write ahead of the transfer result. The checksum is compared only when the rest went well.
  switch (stop_.load()) {
    case DownloadStop::kCancelled:
      return DownloadCancelled();
    case DownloadStop::kStalled:
      return Fail("Get \"%s\": no data received for %d seconds", url(),
                  Seconds(options_->stall_timeout));
    case DownloadStop::kTooSlow:
      return Fail("Get \"%s\": less than %d bytes per second received over %d seconds", url(),
                  options_->min_rate_bytes_per_second, Seconds(options_->min_rate_window));
    case DownloadStop::kNone:
      break;
  }
  if (failure_) return std::unexpected(*failure_);
  if (!transfer) return transfer;
  const std::string& listed = request_->md5;
  if (listed.empty()) return {};
  std::string actual = lanes_md5_ ? lanes_md5_->Finish(buffer_.get(), buffered_) : md5_.HexDigest();
  if (platform::EqualIgnoringCase(actual, listed)) return {};
  return Fail("Get \"%s\": download incomplete or damaged: MD5 %s, listed %s (%d bytes received)",
              url(), actual, listed, received());
}

Expected<void> DownloadJob::Finish(const Expected<void>& transfer) {
  auto outcome = Outcome(transfer);
  // Outcome has to run first: WriteBuffer sets buffered_ to 0, and the lanes' digest would then
  // miss the bytes still in the buffer.
  if (outcome && buffered_ > 0) outcome = WriteBuffer();
  // The memory goes to the next downloads while this one's flush waits for the disk.
  ReleaseMemory();
  if (!outcome) {
    Discard();
    return outcome;
  }
  // The bytes reach the disk before the name does, so that a crash right after the rename
  // cannot leave an empty or partial file where the listed one was.
  if (auto closed = platform::CloseFileToDisk(file_.release()); !closed) {
    Discard();
    return Fail("write %s: %s", platform::DisplayPath(request_->destination), closed.error().text);
  }
  // The new file is complete and flushed while the destination is still untouched, so a refusal
  // here costs only the temporary file.
  if (request_->before_replace) {
    if (auto ready = request_->before_replace(request_->destination); !ready) {
      Discard();
      return ready;
    }
  }
  if (auto renamed = platform::RenameFile(temp_path_, request_->destination); !renamed) {
    Discard();
    return renamed;
  }
  // With no name left to remove, the destructor's Discard deletes nothing.
  temp_path_.clear();
  return {};
}

void DownloadJob::ReleaseMemory() {
  lanes_md5_.reset();
  if (lanes_ != nullptr) lanes_->Recycle(std::move(buffer_));
  buffer_.reset();
  buffered_ = 0;
}

void DownloadJob::Discard() {
  // The file is closed before its removal, since Windows may refuse to delete an open one. Running
  // this again, as the destructor does after a failed Finish, finds nothing left to do.
  file_.reset();
  ReleaseMemory();
  if (!temp_path_.empty()) {
    (void)platform::RemoveFile(temp_path_);
    temp_path_.clear();
  }
}

}  // namespace zandrel::files
