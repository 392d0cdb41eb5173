#pragma once
// What every download does, whichever HTTP engine moves its bytes (libcurl on Linux, WinHTTP on
// Windows): the temporary file beside the destination, the streamed MD5, the stall and
// minimum-rate watch, stops from outside, and the end: the checks of the result, then the file
// flushed to the disk and renamed into place, or removed. The engine only opens the transfer,
// follows redirects and hands over the answer's status and its body.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "files/download_md5.h"
#include "files/downloader.h"
#include "files/file_handle.h"
#include "platform/crypto.h"
#include "platform/direct_io.h"

namespace zandrel::files {

// Why a download was stopped from outside its transfer.
enum class DownloadStop { kNone, kCancelled, kStalled, kTooSlow };

// The failure of a download that a cancel stopped, also before it began (IsCancelled holds).
std::unexpected<Error> DownloadCancelled();

// One download from its temporary file to its end.
//
// Threads: Open, Touch, Answer, Write and Finish belong to the thread that runs the transfer.
// Stop and stopped may be called from any thread; Watch and NextWatch from one watching thread
// at a time, once Open has returned to it (the engine hands the job over after Open).
class DownloadJob {
 public:
  using Clock = std::chrono::steady_clock;

  DownloadJob() = default;
  // Removes the temporary file unless it was moved into place.
  ~DownloadJob();
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Makes the temporary file beside the request's destination and starts the watch. When it
  // fails (the destination is a folder or cannot take a file beside it) no request is to be
  // made. `request` and `options` must outlive the job. With `lanes`, which must outlive it
  // too, the body is hashed there, beside the bodies of other downloads.
  Expected<void> Open(const DownloadRequest& request, const DownloadOptions& options,
                      DownloadMd5* lanes = nullptr);

  const std::string& url() const { return request_->url; }
  // Body bytes accepted so far.
  size_t received() const { return received_.load(); }

  // Network activity that brings no body bytes (a status line, headers): the stall watch
  // starts again.
  void Touch();

  // The status of the answer that brings the file, after redirects: anything but 200 fails
  // ("bad status: 404 Not Found", the code alone when `status` is empty) and no byte of its
  // body is written.
  Expected<void> Answer(long code, const std::string& status);

  // Body bytes of an accepted answer: checked against the size cap, written to the temporary
  // file and hashed. On failure the engine ends its transfer.
  Expected<void> Write(const char* data, size_t size);

  // Stops the download for `reason` unless it was stopped already; the engine ends its
  // transfer once it sees stopped().
  void Stop(DownloadStop reason);
  DownloadStop stopped() const { return stop_.load(); }

  // The stall and minimum-rate checks at `now`: why the download should stop, kNone while it
  // goes on. Each call past the end of a rate window starts the next one.
  DownloadStop Watch(Clock::time_point now);
  // When Watch may first find something new without any network activity.
  Clock::time_point NextWatch() const;

  // Ends the download. The first failure of a stop, the status or a write, the engine's own
  // `transfer` result and the MD5 against the listed one ends it with the temporary file
  // removed and the destination untouched. Otherwise the file is flushed to the disk, the
  // request's before_replace is asked, and the file is renamed over the destination.
  Expected<void> Finish(const Expected<void>& transfer);

 private:
  // Keeps the first failure of Answer or Write for Finish.
  std::unexpected<Error> Failed(std::unexpected<Error> failure);
  Expected<void> Outcome(const Expected<void>& transfer);
  void Discard();
  // Writes the bytes gathered in buffer_ to the file.
  Expected<void> WriteBuffer();
  // Lets go of the body's buffer and MD5 stream.
  void ReleaseMemory();
  Clock::time_point LastProgress() const;

  const DownloadRequest* request_ = nullptr;
  const DownloadOptions* options_ = nullptr;
  std::string temp_path_;  // empty once moved into place or removed
  DownloadMd5* lanes_ = nullptr;
  std::unique_ptr<DownloadMd5::Stream> lanes_md5_;  // the body's MD5 with lanes_
  // The bytes not yet written: the engine hands over a few KB at a time, and the disk takes
  // large pieces best (straight from here where it can: the buffer meets the alignment).
  DownloadMd5::Piece buffer_;
  size_t buffered_ = 0;
  size_t written_ = 0;   // the bytes written to the file before buffer_'s
  bool direct_ = false;  // the writes go past the page cache
  FilePtr file_;
  platform::Md5 md5_;             // the body's MD5 without lanes_
  std::optional<Error> failure_;  // the first failure of Answer or Write
  std::atomic<size_t> received_{0};
  std::atomic<Clock::rep> last_progress_{0};
  std::atomic<DownloadStop> stop_{DownloadStop::kNone};
  // The watch's own: the bytes a rate window must bring, its start and the bytes before it.
  size_t window_floor_ = 0;
  Clock::time_point window_start_;
  size_t window_start_bytes_ = 0;
  size_t writing_from_ = 0;  // the bytes before it are on their way to the disk
};

}  // namespace zandrel::files
