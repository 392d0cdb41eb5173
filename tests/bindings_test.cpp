/*
 * Checks how a call by object and method name, with a JSON array of arguments, reaches a C++
 * member function and how its answer is encoded. The registry is filled with methods of one
 * Counter object, which differ in their parameters and results. A call that can't be made fails as
 * a whole, while an error returned by the method arrives inside a successful outcome.
 */
#include "shell/bindings.h"

#include <gtest/gtest.h>

#include "core/result.h"
#include "core/settings.h"

namespace zandrel::shell {
namespace {

// Gives one method for each result shape: none, a plain value, a possible error, and a record that
// also takes a record.
struct Counter {
  int value = 0;
  void Reset() { value = 0; }
  int Add(int64_t n) { return value += static_cast<int>(n); }
  Expected<void> Update(bool ok) {
    if (ok) return {};
    return Fail("could not find %s", "zandrel");
  }
  generic::Result Save(settings::Values v) { return generic::Result{true, v.ApiKey}; }
};

class BindingRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names are free text and need not match the C++ ones: "settings.SaveSettings" runs
    // Counter::Save. The registry is given the counter's address, so calls change the object the
    // tests look at.
    registry.Add("counter", "Reset", &counter, &Counter::Reset);
    registry.Add("counter", "Add", &counter, &Counter::Add);
    registry.Add("update", "Update", &counter, &Counter::Update);
    registry.Add("settings", "SaveSettings", &counter, &Counter::Save);
  }
  Counter counter;
  BindingRegistry registry;
};

TEST_F(BindingRegistryTest, RoutesAndEncodesResults) {
  auto added = registry.Call("counter", "Add", Json::parse("[42]"));
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->result, Json(42));
  EXPECT_FALSE(added->error);

  auto reset = registry.Call("counter", "Reset", Json::array());
  ASSERT_TRUE(reset.has_value());
  EXPECT_FALSE(reset->result) << "a method without a result answers no value";
  EXPECT_EQ(counter.value, 0);
}

// Two levels have to be told apart: the outer value says that the call was made, and its error
// field carries what the method reported.
TEST_F(BindingRegistryTest, MethodErrorsAreOutcomesNotBadCalls) {
  auto ok = registry.Call("update", "Update", Json::parse("[true]"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->error);
  EXPECT_FALSE(ok->result);

  auto failed = registry.Call("update", "Update", Json::parse("[false]"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->error, "could not find zandrel");
}

TEST_F(BindingRegistryTest, RejectsBadCalls) {
  struct Case {
    const char* object;
    const char* method;
    const char* args;
  };
  // Arguments are checked strictly, with no conversion from a string or a fraction. In the last
  // case the count is right, but an array stands where a record is expected.
  const Case cases[] = {
      {"counter", "Nope", "[]"},      // unknown method
      {"nope", "Add", "[1]"},         // unknown object
      {"counter", "add", "[1]"},      // names are case-sensitive
      {"counter", "Add", "[]"},       // too few arguments
      {"counter", "Add", "[1, 2]"},   // too many
      {"counter", "Add", "[\"1\"]"},  // wrong type
      {"counter", "Add", "[1.5]"},    // an integer only from a JSON integer
      {"counter", "Add", "{}"},       // not an array
      {"settings", "SaveSettings", "[[]]"},
  };
  for (const auto& c : cases) {
    auto outcome = registry.Call(c.object, c.method, Json::parse(c.args));
    EXPECT_FALSE(outcome.has_value()) << c.object << "." << c.method << " " << c.args;
  }
}

TEST_F(BindingRegistryTest, RecordsAreReadByKeyIgnoringCaseAndMissingKeysStayZero) {
  auto outcome =
      registry.Call("settings", "SaveSettings", Json::parse(R"([{"apikey": "k", "extra": 1}])"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // Save puts the key it received into the message, so "k" proves that "apikey" filled ApiKey. The
  // unknown key "extra" is ignored.
  EXPECT_EQ(outcome->result, Json::parse(R"({"success": true, "message": "k"})"));
}

}  // namespace
}  // namespace zandrel::shell
