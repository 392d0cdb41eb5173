#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json_util.h"

namespace httplib {
class Server;
}

namespace zandrel::demo {

// How the service answers one path. The defaults give a plain, fast 200 answer.
struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Extra answer headers, e.g. {"Location", "/elsewhere"} with a 302 status.
  std::vector<std::pair<std::string, std::string>> headers;
  // Serve this file's bytes (read at request time) instead of `body`.
  std::optional<std::filesystem::path> body_file;
  // Wait this long before sending the status line and headers.
  std::chrono::milliseconds header_delay{0};
  // Send the body in pieces of this many bytes with a pause between them (0: all at once).
  size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_interval{0};
  // Announce the full length, send only this many body bytes, then close the connection.
  std::optional<size_t> drop_after;
};

// One request as the service received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  // Header names with the letter case in which they arrived (ordered by name). cpp-httplib
  // leaves out headers whose value is empty.
  std::vector<std::pair<std::string, std::string>> headers;

  // Whether a header of that name (any letter case) arrived, and its first value.
  bool HasHeader(std::string_view name) const;
  std::string Header(std::string_view name) const;
};

// A small livery service on a loopback address: the JSON API of the real service
// ("/api/userme", "/api/livery-collections/followed", "/api/livery-collection/{id}/liveries",
// "/api/cars") with configurable answers, arbitrary files at any path, answers that misbehave
// on purpose (any status, slow headers, trickled bodies, dropped connections), and a record
// of every request. Used by the tests and by the built-in demo. All methods are thread-safe.
class LiveryServer {
 public:
  struct Tls {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path private_key;  // PEM
  };

  LiveryServer();
  // Serves HTTPS with the given certificate instead of plain HTTP.
  explicit LiveryServer(Tls tls);
  ~LiveryServer();
  LiveryServer(const LiveryServer&) = delete;
  LiveryServer& operator=(const LiveryServer&) = delete;

  // Starts listening on 127.0.0.1 at `port` (0: a free port chosen by the system).
  Expected<void> Start(int port = 0);
  // Stops listening and waits for the server thread; also done on destruction.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string BaseUrl() const;
  // BaseUrl() + path.
  std::string Url(std::string_view path) const;

  // Answers of the API paths (JSON, status 200). Until set, lists are [] and the user is {}.
  void SetUser(Json user);
  void SetFollowedCollections(Json collections);
  void SetCollectionLiveries(int64_t collection_id, Json liveries);
  void SetCars(Json cars);
  // When set, the authorized API paths answer 403 unless the request's Api-Key equals it.
  void RequireApiKey(std::optional<std::string> key);

  // Files at any path: bytes in memory or the content of a file on disk.
  void SetFile(std::string path, std::string bytes,
               std::string content_type = "application/octet-stream");
  void SetFileFromDisk(std::string path, std::filesystem::path source,
                       std::string content_type = "application/octet-stream");

  // When on, every other path outside "/api/" answers a small page of the web site (its
  // address and a note that the demo stands in for it) instead of 404: where the app's links
  // (FAQ, account, a livery's page) lead in the demo.
  void ServeSitePages(bool on);

  // A line between the service and its clients: every answer waits `latency` before its
  // status line, and the bodies of all answers together get at most `bytes_per_second`
  // (shared by every connection; 0: no limit).
  void SetLine(std::chrono::milliseconds latency, double bytes_per_second);

  // Replaces whatever `path` would answer with `reply`, until cleared.
  void SetReply(std::string path, Reply reply);
  void ClearReply(const std::string& path);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(std::string_view path) const;
  void ClearRequests();

 private:
  Reply Answer(const RecordedRequest& request) const;
  // Sleeps up to `duration`; false when the server is stopping.
  bool Pause(std::chrono::milliseconds duration) const;
  bool PauseUntil(std::chrono::steady_clock::time_point until) const;
  // When `bytes` more body bytes may have left under the line's shared rate.
  std::chrono::steady_clock::time_point LineSlot(size_t bytes);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  bool tls_unavailable_ = false;
  bool site_pages_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable stopping_cv_;
  bool stopping_ = false;
  Json user_ = Json::object();
  Json collections_ = Json::array();
  // The JSON text of each collection's liveries, written once: an answer of thousands of
  // liveries is then not written again for every request.
  std::map<int64_t, std::string> liveries_;
  Json cars_ = Json::array();
  std::optional<std::string> required_key_;
  std::map<std::string, Reply, std::less<>> files_;
  std::map<std::string, Reply, std::less<>> overrides_;
  std::vector<RecordedRequest> requests_;
  std::chrono::milliseconds latency_{0};
  double line_rate_ = 0;
  // The line is busy until then with the bytes handed to it.
  std::chrono::steady_clock::time_point line_free_;
};

}  // namespace zandrel::demo
