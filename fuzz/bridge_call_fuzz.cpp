// A call of the page, read and answered by the bridge protocol that the window and the
// browser-mode bridge both use ({"object","method","args"} -> {"result"} | {} | {"error"}),
// dispatched by the binding registry to stand-ins taking and answering the program's records.

#include "api/records.h"
#include "fuzz_target.h"
#include "shell/bindings.h"
#include "shell/bridge_protocol.h"

namespace zandrel::fuzz {

namespace {
shell::BindingRegistry MakeRegistry() {
  shell::BindingRegistry registry;
  registry.Add("checks", "GetCurrentUser",
               std::function<api::CurrentUser()>([] { return api::CurrentUser{}; }));
  registry.Add("sync", "SaveCollections",
               std::function<Expected<std::vector<api::Collection>>(std::vector<api::Collection>)>(
                   [](std::vector<api::Collection> v) {
                     return Expected<std::vector<api::Collection>>(std::move(v));
                   }));
  registry.Add("sync", "GetSyncItem",
               std::function<int64_t(int64_t)>([](int64_t id) { return id; }));
  registry.Add("sync", "SyncCarFile", std::function<void(std::string)>([](const std::string&) {}));
  registry.Add("sync", "StartSync", std::function<void()>([] {}));
  registry.Add("sync", "ModelLivery",
               std::function<api::Livery(api::Livery, bool)>(
                   [](api::Livery livery, bool) { return livery; }));
  registry.Add("update", "Update",
               std::function<Expected<void>(std::vector<std::string>)>(
                   [](const std::vector<std::string>&) -> Expected<void> {
                     return Fail("no update here");
                   }));
  return registry;
}

}  // namespace

void FuzzBridgeCall(std::string_view input) {
  static const shell::BindingRegistry registry = MakeRegistry();
  auto message = shell::ParseMessage(input);
  shell::CallReply reply = message
                               ? shell::AnswerCall(registry, shell::ParseCall(std::move(*message)))
                               : shell::AnswerCall(registry, std::unexpected(message.error()));
  // Whatever came in, the answer is one JSON object with a result, an error or nothing.
  auto envelope = json_util::Parse(reply.Envelope());
  ZANDREL_FUZZ_CHECK(envelope && envelope->is_object() && envelope->size() <= 1);
  if (reply.answered()) {
    ZANDREL_FUZZ_CHECK(!envelope->contains("error"));
  } else {
    auto error = envelope->find("error");
    ZANDREL_FUZZ_CHECK(error != envelope->end() && error->is_string() && !reply.error.empty());
  }
}

}  // namespace zandrel::fuzz
