/*
 * Pushes message text through the bridge's parse steps and, for calls, on into a registry of small
 * lambdas, then compares what comes out with tables of expected results. A call goes through
 * ParseMessage, ParseCall and AnswerCall; a failure in an earlier step is handed on as an error
 * value, so it too ends as an envelope. Emits stop after ParseEmit, which settles the event name
 * and its arguments. Log lines and addresses skip the text stage and reach their parsers as ready
 * JSON objects.
 */
#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zandrel::shell {
namespace {

// The calls of the page as the window and the HTTP bridge read and answer them: the text of
// the message in, the kind of reply and its exact envelope out.
class BridgeProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hands its argument straight back, so a result of 42 for args [42] shows that the argument
    // made the trip in and the return value the trip out.
    registry.Add("counter", "Add", std::function<int64_t(int64_t)>([](int64_t n) { return n; }));
    registry.Add("counter", "Reset", std::function<void()>([] {}));
    // One method reaches both outcomes by its argument: true is a success without a value, which
    // the envelope shows as {}, and false is a failure whose message must come back under "error".
    registry.Add("update", "Update", std::function<Expected<void>(bool)>([](bool ok) {
                   return ok ? Expected<void>() : Fail("could not find zandrel");
                 }));
    // The return type is spelled out because the body has no return statement: it would be deduced
    // as void, and the lambda would not convert to std::function<int64_t()>.
    registry.Add("counter", "Throw", std::function<int64_t()>([]() -> int64_t {
                   throw std::runtime_error("out of range");
                 }));
  }

  // Text that does not parse holds no call to look up, so its error is wrapped and passed to
  // AnswerCall in place of a call. Failures of ParseMessage and of ParseCall are thus turned into
  // replies by the same function.
  CallReply Answer(std::string_view text) {
    auto message = ParseMessage(text);
    if (!message) return AnswerCall(registry, std::unexpected(message.error()));
    return AnswerCall(registry, ParseCall(std::move(*message)));
  }

  BindingRegistry registry;
};

TEST_F(BridgeProtocolTest, CallsAreReadAndAnsweredTheSameForEveryTransport) {
  constexpr auto kAnswered = CallStatus::kAnswered;
  constexpr auto kFailed = CallStatus::kFailed;
  constexpr auto kBadCall = CallStatus::kBadCall;
  struct Case {
    std::string text;
    CallStatus status;
    std::string envelope;  // exact; for a bad call "" checks only that an error is told
  };
  // Names match by exact case, so "add" does not find "Add". Arguments that are neither an array
  // nor null are refused: 7 is not wrapped into [7], unlike the data of an emit, which is.
  const std::vector<Case> cases = {
      // What the front end sends: both transports put the arguments in an array.
      {R"({"object":"counter","method":"Add","args":[42]})", kAnswered, R"({"result":42})"},
      {R"({"object":"counter","method":"Reset","args":[]})", kAnswered, "{}"},
      // The window's envelope around the same call: its other keys are the transport's.
      {R"({"kind":"call","page":"p1","id":7,"object":"counter","method":"Add","args":[1]})",
       kAnswered, R"({"result":1})"},
      // Without arguments, or with null, a method that takes none is called.
      {R"({"object":"counter","method":"Reset"})", kAnswered, "{}"},
      {R"({"object":"counter","method":"Reset","args":null})", kAnswered, "{}"},
      // A method's own failure is an answer, not a bad call.
      {R"({"object":"update","method":"Update","args":[true]})", kAnswered, "{}"},
      {R"({"object":"update","method":"Update","args":[false]})", kFailed,
       R"({"error":"could not find zandrel"})"},
      // The envelope itself is wrong.
      {R"({"method":"Add","args":[1]})", kBadCall,
       R"({"error":"\"object\" and \"method\" must be strings"})"},
      {R"({"object":"counter","args":[1]})", kBadCall,
       R"({"error":"\"object\" and \"method\" must be strings"})"},
      {R"({"object":7,"method":"Add","args":[1]})", kBadCall,
       R"({"error":"\"object\" and \"method\" must be strings"})"},
      {R"({"object":"counter","method":null,"args":[1]})", kBadCall,
       R"({"error":"\"object\" and \"method\" must be strings"})"},
      {R"([{"object":"counter","method":"Add","args":[1]}])", kBadCall,
       R"({"error":"the request body must be a JSON object"})"},
      {R"("counter.Add")", kBadCall, R"({"error":"the request body must be a JSON object"})"},
      {"not json", kBadCall, ""},
      {"", kBadCall, ""},
      {std::string(1000, '[') + std::string(1000, ']'), kBadCall, ""},
      // The envelope is right, the call is not.
      {R"({"object":"nothing","method":"Add","args":[1]})", kBadCall, ""},
      {R"({"object":"counter","method":"add","args":[1]})", kBadCall, ""},
      {R"({"object":"counter","method":"Add","args":7})", kBadCall, ""},
      {R"({"object":"counter","method":"Add","args":{"n":1}})", kBadCall, ""},
      {R"({"object":"counter","method":"Add","args":[]})", kBadCall, ""},
      {R"({"object":"counter","method":"Add","args":["x"]})", kBadCall, ""},
      {R"({"object":"counter","method":"Add"})", kBadCall, ""},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because one row is 2000 brackets long and would swamp a failure
    // message.
    SCOPED_TRACE(c.text.substr(0, 80));
    CallReply reply = Answer(c.text);
    EXPECT_EQ(reply.status, c.status);
    // A method that reports its own failure counts as not answered here: kFailed must give false
    // just as kBadCall does.
    EXPECT_EQ(reply.answered(), c.status == kAnswered);
    // The fault is text for the log. Neither a bad call nor a failure the method reports itself
    // may fill it; a thrown exception does, as the next test shows.
    EXPECT_TRUE(reply.fault.empty());
    auto envelope = json_util::Parse(reply.Envelope());
    ASSERT_TRUE(envelope.has_value()) << reply.Envelope();
    if (!c.envelope.empty()) {
      // Both sides are compared as parsed JSON, so spacing makes no difference, while an extra or
      // missing key does.
      EXPECT_EQ(*envelope, Json::parse(c.envelope));
    } else {
      // These rows leave the wording open but not the shape: one key, "error", holding a non-empty
      // string. The key is asserted first because operator[] would otherwise insert a null, and
      // get<std::string>() throws on that.
      ASSERT_TRUE(envelope->is_object());
      EXPECT_EQ(envelope->size(), 1u);
      ASSERT_TRUE(envelope->contains("error"));
      EXPECT_FALSE((*envelope)["error"].get<std::string>().empty());
    }
  }
}

// The exception's text must not reach the page, which gets a fixed "internal error". The fault
// carries the detail instead: the object, the method and what().
TEST_F(BridgeProtocolTest, AThrowingMethodTellsThePageLittleAndTheLogWhy) {
  CallReply reply = Answer(R"({"object":"counter","method":"Throw","args":[]})");
  EXPECT_EQ(reply.status, CallStatus::kInternalError);
  EXPECT_EQ(Json::parse(reply.Envelope()), Json::parse(R"({"error":"internal error"})"));
  EXPECT_EQ(reply.fault, "bound method counter.Throw failed: out of range");
}

// Listeners take a list of arguments, so data is brought into array form: an array stays as it is,
// a single value is wrapped (5 becomes [5]), and null or absent data becomes [].
TEST(BridgeProtocol, EmitsGiveTheListenersTheirArguments) {
  struct Case {
    std::string text;
    std::string name;  // "" when the emit is refused
    std::string args;
  };
  const std::vector<Case> cases = {
      {R"({"name":"app:ready","data":[1,"two"]})", "app:ready", R"([1,"two"])"},
      {R"({"name":"app:ready","data":[]})", "app:ready", "[]"},
      {R"({"name":"app:ready","data":{"a":1}})", "app:ready", R"([{"a":1}])"},
      {R"({"name":"app:ready","data":5})", "app:ready", "[5]"},
      {R"({"name":"app:ready","data":null})", "app:ready", "[]"},
      {R"({"name":"app:ready"})", "app:ready", "[]"},
      {R"({"kind":"emit","name":"app:ready","data":[true]})", "app:ready", "[true]"},
      {R"({"name":"","data":[]})", "", ""},
      {R"({"name":5,"data":[]})", "", ""},
      {R"({"name":["app:ready"]})", "", ""},
      {R"({"data":[]})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = ParseMessage(c.text);
    // The refused rows are well-formed JSON objects too, so they must pass this step; the refusal
    // has to come from ParseEmit.
    ASSERT_TRUE(message.has_value());
    auto emit = ParseEmit(std::move(*message));
    if (c.name.empty()) {
      ASSERT_FALSE(emit.has_value());
      EXPECT_EQ(emit.error().message, "\"name\" must be a non-empty string");
      continue;
    }
    ASSERT_TRUE(emit.has_value()) << emit.error().message;
    EXPECT_EQ(emit->name, c.name);
    EXPECT_EQ(emit->args, Json::parse(c.args));
  }
}

// The double braces build an object with one key; Json{"message", 5} would be a two-element array
// instead.
TEST(BridgeProtocol, LogLinesAndAddressesAreStringsAndLogLinesStayOneLine) {
  std::string long_text(kMaxPageLogLine + 10, 'x');
  auto line = ParseLog(Json{{"message", "one\ntwo\r\nthree"}});
  ASSERT_TRUE(line.has_value());
  // Each line-break character turns into a space of its own, so \n gives one space and \r\n gives
  // two, and the length stays the same.
  EXPECT_EQ(*line, "one two  three");
  auto cut = ParseLog(Json{{"message", long_text}});
  ASSERT_TRUE(cut.has_value());
  // The text was ten characters over the limit. It is cut to exactly the limit rather than
  // refused.
  EXPECT_EQ(cut->size(), kMaxPageLogLine);
  EXPECT_FALSE(ParseLog(Json{{"message", 5}}).has_value());
  EXPECT_FALSE(ParseLog(Json::object()).has_value());

  auto url = ParseOpenUrl(Json{{"url", "https://example.com/a"}});
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, "https://example.com/a");
  EXPECT_FALSE(ParseOpenUrl(Json{{"url", nullptr}}).has_value());
  EXPECT_FALSE(ParseOpenUrl(Json::object()).has_value());
}

}  // namespace
}  // namespace zandrel::shell
