/*
 * Keeps bound methods in one map keyed by "object.method", which serves both to dispatch calls and
 * to list the names.
 */
#include "shell/bindings.h"

namespace zandrel::shell {

void BindingRegistry::AddRaw(std::string object, std::string method, Method fn) {
  // Binding a name again replaces the earlier function.
  methods_[object + "." + method] = std::move(fn);
}

Expected<CallOutcome> BindingRegistry::Call(std::string_view object, std::string_view method,
                                            const Json& args) const {
  std::string key = std::string(object) + "." + std::string(method);
  auto it = methods_.find(key);
  if (it == methods_.end()) {
    return Fail("unknown method %s.%s.%s", std::string(object), std::string(kTypeName),
                std::string(method));
  }
  return it->second(args);
}

std::vector<std::string> BindingRegistry::Methods() const {
  std::vector<std::string> names;
  // No sort is needed, as the map iterates in key order.
  for (const auto& [name, fn] : methods_) names.push_back(name);
  return names;
}

}  // namespace zandrel::shell
