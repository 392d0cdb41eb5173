#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_util.h"
#include "shell/bindings.h"

namespace zandrel::shell {

// The messages between the page and the backend, read and answered here for every transport:
// the window's message channel and the browser-mode HTTP bridge only move the bytes (and the
// fuzz target reads calls with this very code). Every reader refuses what it cannot take with
// an Error that says why; a transport that can answer (a call) hands it to the page, one that
// cannot (an emit through the window) drops the message.

// The longest log line the page may write; the rest is cut off.
inline constexpr size_t kMaxPageLogLine = 64 * 1024;

// Text from the page (or about it) as one line of the log: line breaks become blanks, and at
// most kMaxPageLogLine bytes are kept.
std::string OneLogLine(std::string_view text);

// A message of the page: its text as a JSON object. Refused: text that is not JSON (also
// nesting deeper than json_util::kMaxDepth) and any other JSON value.
Expected<Json> ParseMessage(std::string_view text);

// A call of a bound method: {"object": S, "method": S, "args": [...]}. Without "args", none.
// Other keys (the window's "kind", "id", "page") are left to the transport.
struct CallRequest {
  std::string object;
  std::string method;
  Json args;
};
Expected<CallRequest> ParseCall(Json message);

// An event of the page for the backend's listeners: {"name": S, "data": V} with a name that
// is not empty. The listeners get "data" as their arguments: an array as it is, null or no
// "data" as none, any other value as the one argument.
struct EmitRequest {
  std::string name;
  Json args;
};
Expected<EmitRequest> ParseEmit(Json message);

// A line the page writes to the log: {"message": S}, returned as OneLogLine makes it.
Expected<std::string> ParseLog(const Json& message);

// An address the page asks to open in the system browser: {"url": S}. Only read here; what
// may be opened is platform::CheckBrowserUrl's to say.
Expected<std::string> ParseOpenUrl(const Json& message);

// How a call ended.
enum class CallStatus {
  kAnswered,       // the method ran and answered, with a result or without
  kFailed,         // the method ran and failed on its own (CallOutcome::error)
  kBadCall,        // the call could not be made: a malformed message, an unknown method,
                   // arguments that do not decode
  kInternalError,  // the method threw
};

// The answer to one call, the same for every transport.
struct CallReply {
  CallStatus status = CallStatus::kAnswered;
  // The result as JSON text, when the method answered one.
  std::optional<std::string> result;
  // What the page is told when the call was not answered ("internal error" for a throw, whose
  // own text stays in the log).
  std::string error;
  // For the transport to log: "bound method OBJECT.METHOD failed: WHAT", when the method threw.
  std::string fault;

  bool answered() const { return status == CallStatus::kAnswered; }
  // The answer's JSON text: {"result": V} | {} | {"error": T}.
  std::string Envelope() const;
};

// Makes the call through the registry (on the caller's thread; bound methods may block) and
// turns its outcome, or the exception it threw, into the reply. A call that could not be read
// (`call` holds its Error) is answered as a bad call.
CallReply AnswerCall(const BindingRegistry& registry, const Expected<CallRequest>& call);

}  // namespace zandrel::shell
