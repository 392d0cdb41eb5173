/*
 * Runs a local HTTP or HTTPS server whose answers are set by its owner. Start() binds the port and
 * runs the listener on its own thread; the handler it registers records each request, lets
 * Answer() pick a Reply, then applies that reply's delays, pacing and cut-off while sending.
 * Setters and pool threads meet in one non-recursive mutex, which is taken briefly and released
 * before a body piece is written. Stop() raises a flag that ends pauses early, so handlers finish
 * and the thread can be joined.
 */
#include "demo/livery_server.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>

#include "core/escape.h"
#include "core/json_util.h"
#include "platform/text.h"

namespace zandrel::demo {

namespace {

// Entries that cpp-httplib adds to a request's headers itself; the client did not send them.
bool IsServerAdded(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

Reply JsonReply(const Json& value) {
  Reply reply;
  reply.body = json_util::Dump(value);
  return reply;
}

// Replaces the JSON defaults of Reply; headers, delays and pacing stay at theirs, so the text goes
// out at once unless SetLine() slows it.
Reply TextReply(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

Reply SitePage(std::string_view path) {
  Reply reply;
  reply.content_type = "text/html; charset=utf-8";
  // The path comes from the client and lands in HTML twice, so it is escaped first. Doubled braces
  // in the style rules are literal braces to fmt; a single one would be read as a placeholder.
  reply.body = fmt::format(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zandrel demo: {0}"
      "</title>\n<style>body{{font-family:system-ui,sans-serif;max-width:40rem;margin:3rem auto;"
      "padding:0 1rem;color:#1d1430}}code{{background:#f5e7fd;padding:0 .3em}}</style></head>\n"
      "<body><h1>Zandrel demo</h1><p>This page stands in for <code>{0}</code> of the livery "
      "service's web site. In <code>zandrel demo</code> every link of the app leads to the demo "
      "service on this computer.</p></body></html>\n",
      core::EscapeHtml(path));
  return reply;
}

}  // namespace

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
    return platform::EqualIgnoringCase(header.first, name);
  });
}

// With duplicate names the first in stored order wins. A missing header also gives an empty
// string, so use HasHeader() to tell the two apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (platform::EqualIgnoringCase(key, name)) return value;
  }
  return "";
}

LiveryServer::LiveryServer() : server_(std::make_unique<httplib::Server>()) {}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// The files are loaded while SSLServer is constructed; a bad pair is not reported here but by the
// is_valid() check in Start().
LiveryServer::LiveryServer(Tls tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.string().c_str(),
                                                   tls.private_key.string().c_str())),
      tls_(true) {}
#else
// Built without OpenSSL (Windows): a server that never starts, as with an unusable certificate.
LiveryServer::LiveryServer(Tls)
    : server_(std::make_unique<httplib::Server>()), tls_(true), tls_unavailable_(true) {}
#endif

// The listener thread and its handlers use the members, so they must end before these are
// destroyed; destroying a joinable std::thread would also terminate the program.
LiveryServer::~LiveryServer() { Stop(); }

Expected<void> LiveryServer::Start(int port) {
  if (tls_unavailable_) return Fail("livery server: this build has no TLS");
  if (!server_->is_valid()) return Fail("livery server: invalid TLS certificate or key");
  // An idle keep-alive connection gives its pool thread back after one second.
  server_->set_keep_alive_timeout(1);
  // A connection holds its thread while it stays open: enough threads for every connection a
  // client may open at once, whatever the number of cores.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // httplib routes HEAD requests here as well as GET, so the recorded method can be either. The
  // path it passes has no query string, so queries play no part in the lookup.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    for (const auto& [name, value] : req.headers) {
      if (!IsServerAdded(name)) request.headers.emplace_back(name, value);
    }
    {
      // Recorded before the answer is chosen, so Requests() shows a request even while its reply
      // is still delayed. The lock must end with this block, because Answer() takes the same
      // mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Reply reply = Answer(request);
    std::chrono::milliseconds latency;
    double line_rate;
    {
      std::lock_guard lock(mutex_);
      latency = latency_;
      line_rate = line_rate_;
    }
    // The two delays add up: a header_delay of 200 ms on a line with 50 ms latency waits 250 ms. A
    // stop during the wait gives 503.
    if (reply.header_delay + latency > std::chrono::milliseconds(0) &&
        !Pause(reply.header_delay + latency)) {
      res.status = 503;
      return;
    }
    // A file's bytes are read piece by piece as they go out, so that a large file is never
    // held whole, nor copied for every request.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    std::shared_ptr<std::ifstream> file;
    size_t size = body->size();
    if (reply.body_file) {
      std::error_code ec;
      file = std::make_shared<std::ifstream>(*reply.body_file, std::ios::binary);
      // The size at this moment becomes the announced length, so a file that shrinks later cannot
      // fill it.
      size = static_cast<size_t>(std::filesystem::file_size(*reply.body_file, ec));
      if (!*file || ec) {
        res.status = 500;
        res.set_content("cannot read " + reply.body_file->string(), "text/plain");
        return;
      }
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // Without a file, trickling, cut-off or line rate, nothing needs the provider.
    if (!file && reply.trickle_bytes == 0 && !reply.drop_after && line_rate <= 0) {
      res.set_content(*body, reply.content_type);
      return;
    }
    // The full size is still announced. With size 1000 and drop_after 300, pieces stop at offset
    // 300 and the next call fails, leaving the client 700 bytes short; a drop_after above the size
    // changes nothing.
    size_t limit = std::min(size, reply.drop_after.value_or(size));
    res.set_content_provider(size, reply.content_type,
                             [this, body, file, limit, reply, line_rate](
                                 size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= limit) return false;  // closes the connection mid-body
                               size_t n = std::min(length, limit - offset);
                               if (reply.trickle_bytes > 0) {
                                 n = std::min(n, reply.trickle_bytes);
                                 // No pause comes before the first piece: 10 bytes trickled by 4
                                 // go out as 4, 4 and 2, with two pauses.
                                 if (offset > 0 && !Pause(reply.trickle_interval)) return false;
                               }
                               if (line_rate > 0) {
                                 // Small pieces, so that the connections sharing the line take
                                 // turns finely.
                                 n = std::min<size_t>(n, 16 * 1024);
                                 // LineSlot() books the piece and releases the mutex before the
                                 // wait, so other connections can queue behind it meanwhile.
                                 if (!PauseUntil(LineSlot(n))) return false;
                               }
                               if (!file) return sink.write(body->data() + offset, n);
                               // One request's pieces are asked for one after another: its buffer
                               // is its own.
                               n = std::min<size_t>(n, 256 * 1024);
                               body->resize(n);
                               file->seekg(static_cast<std::streamoff>(offset));
                               file->read(body->data(), static_cast<std::streamsize>(n));
                               if (static_cast<size_t>(file->gcount()) != n)
                                 return false;  // the file got shorter
                               return sink.write(body->data(), n);
                             });
  });

  // Binding happens on the caller's thread, so a failure can be returned and port_ is known before
  // the listener starts.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) return Fail("livery server: cannot listen on 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      return Fail("livery server: cannot listen on 127.0.0.1:%d", port);
    }
    port_ = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect on a running server, so Stop() must not overtake the start.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

// The flag is set under the mutex so that a pause about to sleep cannot miss the wake-up. Pauses
// are ended before the join, which would otherwise last as long as they do. A second call finds no
// joinable thread, so the destructor may follow an explicit Stop().
void LiveryServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

// The port is 0 until Start() has succeeded, so build URLs after it.
std::string LiveryServer::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string LiveryServer::Url(std::string_view path) const { return BaseUrl() + std::string(path); }

void LiveryServer::SetUser(Json user) {
  std::lock_guard lock(mutex_);
  user_ = std::move(user);
}

void LiveryServer::SetFollowedCollections(Json collections) {
  std::lock_guard lock(mutex_);
  collections_ = std::move(collections);
}

// The text is made before the lock is taken, so a long list does not hold up requests.
void LiveryServer::SetCollectionLiveries(int64_t collection_id, Json liveries) {
  std::string text = json_util::Dump(liveries);
  std::lock_guard lock(mutex_);
  liveries_[collection_id] = std::move(text);
}

void LiveryServer::SetCars(Json cars) {
  std::lock_guard lock(mutex_);
  cars_ = std::move(cars);
}

void LiveryServer::RequireApiKey(std::optional<std::string> key) {
  std::lock_guard lock(mutex_);
  required_key_ = std::move(key);
}

void LiveryServer::SetFile(std::string path, std::string bytes, std::string content_type) {
  Reply reply;
  reply.content_type = std::move(content_type);
  reply.body = std::move(bytes);
  std::lock_guard lock(mutex_);
  files_[std::move(path)] = std::move(reply);
}

// The source is not opened here: a missing file shows up as a 500 when requested, and later
// changes to it are served.
void LiveryServer::SetFileFromDisk(std::string path, std::filesystem::path source,
                                   std::string content_type) {
  Reply reply;
  reply.content_type = std::move(content_type);
  reply.body_file = std::move(source);
  std::lock_guard lock(mutex_);
  files_[std::move(path)] = std::move(reply);
}

// Kept apart from files_, so ClearReply() brings back whatever file or API answer the path had.
void LiveryServer::SetReply(std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  overrides_[std::move(path)] = std::move(reply);
}

void LiveryServer::ClearReply(const std::string& path) {
  std::lock_guard lock(mutex_);
  overrides_.erase(path);
}

std::vector<RecordedRequest> LiveryServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LiveryServer::Requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

void LiveryServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Order decides: overrides, then files, then the API, then site pages, so a file set at an API
// path hides that API answer and skips its key check. The Reply is a copy, which later setter
// calls do not touch.
Reply LiveryServer::Answer(const RecordedRequest& request) const {
  static const std::regex kLiveriesPath(R"(/api/livery-collection/(-?[0-9]+)/liveries)");
  std::lock_guard lock(mutex_);
  if (auto it = overrides_.find(request.path); it != overrides_.end()) return it->second;
  if (auto it = files_.find(request.path); it != files_.end()) return it->second;

  auto authorized = [&] {
    return !required_key_ ||
           (request.HasHeader("Api-Key") && request.Header("Api-Key") == *required_key_);
  };
  const std::string& path = request.path;
  // Answered ahead of the key check, so the car list needs no key.
  if (path == "/api/cars") return JsonReply(cars_);
  std::smatch match;
  bool liveries = std::regex_match(path, match, kLiveriesPath);
  if (path == "/api/userme" || path == "/api/livery-collections/followed" || liveries) {
    if (!authorized()) {
      Reply rejected = JsonReply(Json{{"message", "invalid API key"}});
      rejected.status = 403;
      return rejected;
    }
    if (path == "/api/userme") return JsonReply(user_);
    if (!liveries) return JsonReply(collections_);
    int64_t id = 0;
    try {
      // The pattern admits any number of digits; one too large for 64 bits, such as
      // 99999999999999999999, throws and becomes a 404.
      id = std::stoll(match[1].str());
    } catch (const std::exception&) {
      return TextReply(404, "404 page not found");
    }
    auto it = liveries_.find(id);
    // An unknown collection id is an empty list with status 200, not an error.
    if (it == liveries_.end()) return JsonReply(Json::array());
    Reply reply;
    reply.body = it->second;
    return reply;
  }
  if (site_pages_ && !path.starts_with("/api/")) return SitePage(path);
  return TextReply(404, "404 page not found");
}

void LiveryServer::ServeSitePages(bool on) {
  std::lock_guard lock(mutex_);
  site_pages_ = on;
}

// True means the full time passed. The wait releases the mutex, so other requests go on; once
// stopping_ is set it returns false at once.
bool LiveryServer::Pause(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  return !stopping_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

bool LiveryServer::PauseUntil(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mutex_);
  return !stopping_cv_.wait_until(lock, until, [this] { return stopping_; });
}

void LiveryServer::SetLine(std::chrono::milliseconds latency, double bytes_per_second) {
  std::lock_guard lock(mutex_);
  latency_ = latency;
  line_rate_ = bytes_per_second;
}

// Returns when the piece has fully left, not when it starts. At 1,000,000 bytes per second, 16384
// bytes take about 16.4 ms, so two pieces booked together on an idle line get now + 16.4 ms and
// now + 32.8 ms. Idle time earns no credit, since the start is never before now.
std::chrono::steady_clock::time_point LiveryServer::LineSlot(size_t bytes) {
  std::lock_guard lock(mutex_);
  // The line sends one piece after the other: a piece leaves once those before it have.
  auto start = std::max(std::chrono::steady_clock::now(), line_free_);
  line_free_ = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(bytes) / line_rate_));
  return line_free_;
}

}  // namespace zandrel::demo
