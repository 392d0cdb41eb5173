/*
 * Turns the text a page sends into typed requests, and the outcome of a call into the JSON text
 * sent back. ParseMessage runs first, and the other readers each take the fields they need from
 * the object it returns. ParseCall's result goes to AnswerCall even when it holds an error, so an
 * unreadable call and one the registry refuses end as the same kind of reply. No state is kept
 * between messages.
 */
#include "shell/bridge_protocol.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace zandrel::shell {

namespace {

using json_util::Dump;

// The value of `key` when it is a string.
const std::string* StringField(const Json& message, const char* key) {
  // A missing key and a value of another type both give null. The pointer leads into `message`, so
  // it is good only while that value lives unchanged.
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::string OneLogLine(std::string_view text) {
  // Cutting before copying bounds the work for a huge text. Each break is replaced one for one, so
  // "a\r\nb" becomes "a", two blanks and "b".
  std::string line(text.substr(0, kMaxPageLogLine));
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

Expected<Json> ParseMessage(std::string_view text) {
  // The parse refuses deep nesting before building anything: the values of a message are
  // copied, decoded and dumped recursively.
  auto message = json_util::Parse(text);
  if (!message) return Fail("the request body must be a JSON object: %s", message.error().message);
  if (!message->is_object()) return Fail("the request body must be a JSON object");
  return std::move(*message);
}

Expected<CallRequest> ParseCall(Json message) {
  const std::string* object = StringField(message, "object");
  const std::string* method = StringField(message, "method");
  if (object == nullptr || method == nullptr) {
    return Fail("\"object\" and \"method\" must be strings");
  }
  // Both strings are copied because the pointers lead into `message`, which ends with this
  // function. The type of "args" is not checked here.
  CallRequest call{*object, *method, Json::array()};
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  return call;
}

Expected<EmitRequest> ParseEmit(Json message) {
  const std::string* name = StringField(message, "name");
  if (name == nullptr || name->empty()) return Fail("\"name\" must be a non-empty string");
  EmitRequest emit{*name, Json::array()};
  if (auto data = message.find("data"); data != message.end() && !data->is_null()) {
    // With "data" 5 the listeners get [5]; with [5] they get [5] too, not [[5]].
    emit.args = data->is_array() ? std::move(*data) : Json::array({std::move(*data)});
  }
  return emit;
}

Expected<std::string> ParseLog(const Json& message) {
  const std::string* text = StringField(message, "message");
  if (text == nullptr) return Fail("\"message\" must be a string");
  return OneLogLine(*text);
}

Expected<std::string> ParseOpenUrl(const Json& message) {
  const std::string* url = StringField(message, "url");
  if (url == nullptr) return Fail("\"url\" must be a string");
  return *url;
}

std::string CallReply::Envelope() const {
  // Dump escapes the error text. The result below needs no escaping, since AnswerCall stored it as
  // dumped JSON.
  if (status != CallStatus::kAnswered) return Dump(Json{{"error", error}});
  // Written around the result's own text: a list of thousands of liveries is not copied into
  // a second document first.
  if (result) return "{\"result\":" + *result + "}";
  return "{}";
}

CallReply AnswerCall(const BindingRegistry& registry, const Expected<CallRequest>& call) {
  CallReply reply;
  if (!call) {
    reply.status = CallStatus::kBadCall;
    reply.error = call.error().message;
    return reply;
  }
  // Dumping the result is inside the try as well, so a result that cannot be serialised also ends
  // as an internal error.
  try {
    auto outcome = registry.Call(call->object, call->method, call->args);
    if (!outcome) {
      reply.status = CallStatus::kBadCall;
      reply.error = outcome.error().message;
    } else if (outcome->error) {
      reply.status = CallStatus::kFailed;
      reply.error = *outcome->error;
    } else if (outcome->result) {
      reply.result = Dump(*outcome->result);
    }
  } catch (const std::exception& e) {
    // Replaces the whole reply, so nothing set before the throw is left in it.
    reply = CallReply{.status = CallStatus::kInternalError,
                      .error = "internal error",
                      .fault = fmt::format("bound method {}.{} failed: {}", call->object,
                                           call->method, e.what())};
  }
  return reply;
}

}  // namespace zandrel::shell
