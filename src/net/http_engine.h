#pragma once
// What an HTTP engine (libcurl on Linux, WinHTTP on Windows) supplies to the HTTP helper: a GET
// sent, its redirects followed by our rules, its answer delivered. The client's headers and
// their checks, HttpGet and JSON bodies are written once, in http.cpp.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "net/http.h"

namespace zandrel::net {

// One GET whose final answer's headers have arrived; its body is read on demand.
class Transfer {
 public:
  virtual ~Transfer() = default;
  virtual long StatusCode() const = 0;
  virtual const std::string& Status() const = 0;
  // The first value of a response header (any letter case), empty when absent.
  virtual std::string Header(std::string_view name) const = 0;
  // Up to buffer.size() bytes of the body; 0 at its end.
  virtual Expected<size_t> Read(std::span<char> buffer) = 0;
  // Ends the exchange; reading afterwards gives the end of the body.
  virtual void Close() = 0;
};

// What all requests of one helper share (connections, DNS answers, TLS sessions); used from
// any thread.
class HttpEngine {
 public:
  virtual ~HttpEngine() = default;
  // Sends a GET for `url` with `headers` (checked already) and returns once the final answer's
  // headers are in, whatever its status. Redirects are followed through NextRedirect, each hop
  // with HeaderFieldsForHop. `time_limit` covers the whole exchange, the body included.
  // Errors read "Get \"<url>\": <reason>".
  virtual Expected<std::unique_ptr<Transfer>> Get(const std::string& url, const HeaderMap& headers,
                                                  std::chrono::milliseconds time_limit) const = 0;
};

// The engine of this system.
std::unique_ptr<HttpEngine> NewHttpEngine();

// The header fields one hop of a request sends, names in canonical form: the API key only
// when `credentials` (the hop goes to the origin asked for).
std::vector<std::pair<std::string, std::string>> HeaderFieldsForHop(const HeaderMap& headers,
                                                                    bool credentials);

}  // namespace zandrel::net
