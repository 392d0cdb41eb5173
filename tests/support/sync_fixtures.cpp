/*
 * Builds API records with predictable values and wraps two steps that sync tests share. One starts
 * a cancel request on another thread and returns once it is under way; the other turns recorded
 * "process:put" events back into typed values.
 */
#include "support/sync_fixtures.h"

#include <fmt/format.h>

#include <thread>

#include "platform/crypto.h"

namespace zandrel::testing {

std::string Md5Hex(std::string_view content) { return platform::Md5Hex(content); }

api::File MakeFile(std::string id, std::string url, std::string md5) {
  api::File file;
  file.Id = std::move(id);
  file.Name = file.Id;
  file.Filename = file.Id;
  file.Url = std::move(url);
  file.Checksums.Md5 = std::move(md5);
  return file;
}

api::Livery MakeLivery(int64_t id, std::string folder, std::vector<api::File> files,
                       std::vector<api::File> car_files) {
  api::Livery livery;
  livery.Id = id;
  // Derived from the id, so an id of 7 gives "uuid-7" and the title "Livery 7".
  livery.Uuid = "uuid-" + std::to_string(id);
  livery.FolderName = std::move(folder);
  livery.Title = "Livery " + std::to_string(id);
  livery.Files.assign(files.begin(), files.end());
  livery.CarFiles.assign(car_files.begin(), car_files.end());
  return livery;
}

// The queue is captured by reference and must outlive the future. A future from std::async waits
// in its destructor, so dropping the result blocks until Send returns.
std::future<bool> SendCancel(sync::CancelQueue& queue) {
  auto sent = std::async(std::launch::async, [&queue] { return queue.Send(); });
  // On return the request is either pending or already finished. Without the second check, a Send
  // that returned before Pending was seen would leave this loop spinning forever.
  while (!queue.Pending() && sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  return sent;
}

std::vector<sync::CurrentProcess> ProcessPuts(const RecordingFrontend& frontend) {
  std::vector<sync::CurrentProcess> puts;
  for (const auto& e : frontend.Events("process:put")) {
    // The process is the event's first argument; at() throws when there is none, so such an event
    // is not skipped silently.
    puts.push_back(json_util::Decode<sync::CurrentProcess>(e.args.at(0)).value());
  }
  return puts;
}

}  // namespace zandrel::testing
