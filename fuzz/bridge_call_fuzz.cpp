// A call of the page through the browser-mode bridge: the request body is read the way the
// bridge reads it ({"object","method","args"}) and dispatched by the binding registry to
// stand-ins taking and answering the program's records; the answer is written out.

#include <optional>

#include "api/records.h"
#include "fuzz_target.h"
#include "shell/bindings.h"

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

std::optional<std::string> StringField(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

void FuzzBridgeCall(std::string_view input) {
  static const shell::BindingRegistry registry = MakeRegistry();
  auto parsed = json_util::Parse(input);
  if (!parsed || !parsed->is_object()) return;
  Json& body = *parsed;
  auto object = StringField(body, "object");
  auto method = StringField(body, "method");
  if (!object || !method) return;
  Json args = body.contains("args") ? body["args"] : Json::array();
  auto outcome = registry.Call(*object, *method, args);
  Json answer = Json::object();
  if (!outcome) {
    ZANDREL_FUZZ_CHECK(!outcome.error().message.empty());
    answer = Json{{"error", outcome.error().message}};
  } else if (outcome->error) {
    answer = Json{{"error", *outcome->error}};
  } else if (outcome->result) {
    answer = Json{{"result", *outcome->result}};
  }
  (void)json_util::Dump(answer);
}

}  // namespace zandrel::fuzz
