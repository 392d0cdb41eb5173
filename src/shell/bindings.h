#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json_util.h"

namespace zandrel::shell {

// What a bound method answered.
struct CallOutcome {
  std::optional<Json> result;        // absent for a method without a result
  std::optional<std::string> error;  // the method's own failure (Update, Restart)
};

template <typename T>
struct IsExpected : std::false_type {};
template <typename T>
struct IsExpected<Expected<T>> : std::true_type {};

// Routes a call by object and method name with JSON arguments to a bound method. The one
// dispatcher behind every transport (the window, the browser-mode bridge, tests).
class BindingRegistry {
 public:
  // A method taking the JSON argument array. An Error means the call itself was bad (unknown
  // method, undecodable arguments); a method's own failure is in CallOutcome::error.
  using Method = std::function<Expected<CallOutcome>(const Json& args)>;

  static constexpr std::string_view kTypeName = "Bindings";

  void AddRaw(std::string object, std::string method, Method fn);

  // Binds a typed function: arguments are decoded in order, the result encoded as JSON.
  template <typename R, typename... A>
  void Add(std::string object, std::string method, std::function<R(A...)> fn) {
    std::string label = object + "." + method;
    AddRaw(std::move(object), std::move(method),
           [fn = std::move(fn), label](const Json& args) -> Expected<CallOutcome> {
             return Invoke(fn, label, args, std::index_sequence_for<A...>{});
           });
  }

  // Binds a member function of a bindings object that outlives the registry's use.
  template <typename Obj, typename R, typename... A>
  void Add(std::string object, std::string method, Obj* target, R (Obj::*member)(A...)) {
    Add<R, A...>(std::move(object), std::move(method),
                 std::function<R(A...)>([target, member](A... a) -> R {
                   return (target->*member)(std::forward<A>(a)...);
                 }));
  }

  Expected<CallOutcome> Call(std::string_view object, std::string_view method,
                             const Json& args) const;

  // "object.method" of every bound method, sorted.
  std::vector<std::string> Methods() const;

 private:
  template <typename R, typename... A, std::size_t... I>
  static Expected<CallOutcome> Invoke(const std::function<R(A...)>& fn, const std::string& label,
                                      const Json& args, std::index_sequence<I...>) {
    if (!args.is_array() && !(args.is_null() && sizeof...(A) == 0)) {
      return Fail("%s: arguments must be a JSON array", label);
    }
    std::size_t given = args.is_array() ? args.size() : 0;
    if (given != sizeof...(A)) {
      return Fail("%s: received %d arguments, expected %d", label, static_cast<int>(given),
                  static_cast<int>(sizeof...(A)));
    }
    std::tuple<std::optional<std::decay_t<A>>...> decoded;
    std::optional<Error> failure;
    (DecodeArg<std::decay_t<A>>(args, I, std::get<I>(decoded), failure, label), ...);
    if (failure) return std::unexpected(*failure);
    CallOutcome outcome;
    if constexpr (std::is_void_v<R>) {
      fn(std::move(*std::get<I>(decoded))...);
    } else if constexpr (IsExpected<R>::value) {
      R r = fn(std::move(*std::get<I>(decoded))...);
      if (!r) {
        outcome.error = r.error().message;
      } else if constexpr (!std::is_void_v<typename R::value_type>) {
        outcome.result = Json(*r);
      }
    } else {
      outcome.result = Json(fn(std::move(*std::get<I>(decoded))...));
    }
    return outcome;
  }

  template <typename T>
  static void DecodeArg(const Json& args, std::size_t index, std::optional<T>& out,
                        std::optional<Error>& failure, const std::string& label) {
    if (failure) return;
    auto value = json_util::Decode<T>(args[index]);
    if (!value) {
      failure = Error{fmt::sprintf("%s: argument %d: %s", label, static_cast<int>(index + 1),
                                   value.error().message)};
      return;
    }
    out = std::move(*value);
  }

  std::map<std::string, Method, std::less<>> methods_;
};

}  // namespace zandrel::shell
