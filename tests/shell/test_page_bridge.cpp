// The page bridge's protocol without a desktop: a fake transport records
// what the page would be called with, and the tests post the page's texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app_config.h"
#include "shell/bridge_message.h"
#include "shell/own_origin.h"
#include "shell/page_bridge.h"

namespace ludrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One call of a page function, its arguments by name.
struct PageCall {
  std::string function;
  std::map<std::string, std::string, std::less<>> args;
};

class FakeTransport final : public PageTransport {
 public:
  void call_page(std::string_view function, std::vector<PageArg> args) override {
    PageCall call{std::string(function), {}};
    for (auto& arg : args) call.args.emplace(std::string(arg.name), std::move(arg.value));
    calls.push_back(std::move(call));
  }
  std::string page_uri() const override { return uri; }
  void set_receiver(std::function<void(std::string_view)> r) override { receiver = std::move(r); }

  std::string uri = std::string(config::kAssetOrigin) + "/index.html";
  std::function<void(std::string_view)> receiver;
  std::vector<PageCall> calls;
};

// What a command would read of a call's args: whether they are an object,
// then each member of a few names it finds, in that order.
std::string describe(const CallArgs& args) {
  if (!args.is_object()) return "not an object";
  std::string out = "{";
  for (const char* name : {"appId", "asked", "n", "token"}) {
    const CallValue value = args[name];
    std::string shown;
    switch (value.kind) {
      case CallValue::Kind::absent:
        continue;
      case CallValue::Kind::null:
        shown = "null";
        break;
      case CallValue::Kind::boolean:
        shown = value.boolean ? "true" : "false";
        break;
      case CallValue::Kind::number:
        shown = "number";
        break;
      case CallValue::Kind::text:
        shown = "'" + std::string(value.text) + "'";
        break;
      case CallValue::Kind::array:
        shown = "array";
        break;
      case CallValue::Kind::object:
        shown = "object";
        break;
    }
    if (out.size() > 1) out += ' ';
    out += std::string(name) + "=" + shown;
  }
  return out + "}";
}

// A JSON string of `bytes` bytes of text in all: a large reply.
std::string large(char fill = 'x', std::size_t bytes = kKeepReplyFrom) {
  return "\"" + std::string(bytes - 2, fill) + "\"";
}

class PageBridgeTest : public ::testing::Test {
 protected:
  // The backend answers with whatever `next` holds at the time, or keeps
  // the reply for later when `hold` is set.
  void make_bridge() {
    bridge = std::make_unique<PageBridge>(
        transport, [this](std::string_view command, const CallArgs& args, CommandReply reply) {
          invoked.push_back(std::string(command) + " " + describe(args));
          if (hold) {
            held_replies.push_back(std::move(reply));
            return;
          }
          reply(next);
        });
    bridge->set_after_large_reply([this] { ++large_replies; });
  }
  void SetUp() override { make_bridge(); }

  // Posts a text as the page does, through the transport's receiver.
  void post(std::string_view text) {
    ASSERT_TRUE(transport.receiver) << "the bridge is not the transport's receiver";
    transport.receiver(text);
  }

  const PageCall& only_call() {
    EXPECT_EQ(transport.calls.size(), 1u);
    static const PageCall none;
    return transport.calls.empty() ? none : transport.calls.back();
  }

  FakeTransport transport;
  std::unique_ptr<PageBridge> bridge;
  CommandOutcome next{true, "null"};
  bool hold = false;
  std::vector<CommandReply> held_replies;
  std::vector<std::string> invoked;
  int large_replies = 0;
};

TEST_F(PageBridgeTest, ACallReachesTheBackendAndIsSettledUnderItsId) {
  next = {true, R"({"a":1})"};
  post(R"({"id":"7","cmd":"echo","args":{"appId":" x ","n":[1,null]}})");
  EXPECT_THAT(invoked, ElementsAre("echo {appId=' x ' n=array}"));
  const PageCall& call = only_call();
  EXPECT_EQ(call.function, kSettleFunction);
  EXPECT_EQ(
      call.args,
      (std::map<std::string, std::string, std::less<>>{
          {"id", "7"}, {"outcome", "resolve"}, {"payload", R"({"a":1})"}, {"generation", ""}}));

  // No args at all reach the backend as an empty object.
  transport.calls.clear();
  next = {false, "nope"};
  post(R"({"id":"8","cmd":"refuse"})");
  EXPECT_EQ(invoked.back(), "refuse {}");
  EXPECT_EQ(only_call().args.at("id"), "8");
  EXPECT_EQ(only_call().args.at("outcome"), "reject");
  EXPECT_EQ(only_call().args.at("payload"), "nope");
}

// What the backend reads of the page's call: the members as the page wrote
// them, read once, the last of a repeated name counting.
struct ArgsCase {
  const char* name;
  std::string text;
  std::string invoked;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class Args : public PageBridgeTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(Args, ReachTheBackendAsTheCallGaveThem) {
  post(GetParam().text);
  EXPECT_THAT(invoked, ElementsAre(GetParam().invoked));
  EXPECT_EQ(only_call().args.at("id"), "1");
}

const std::string kDeepestArgs =
    std::string(kMaxBridgeDepth - 2, '[') + std::string(kMaxBridgeDepth - 2, ']');

INSTANTIATE_TEST_SUITE_P(
    Calls, Args,
    ::testing::Values(
        ArgsCase{"none", R"({"id":"1","cmd":"x"})", "x {}"},
        ArgsCase{"null", R"({"id":"1","cmd":"x","args":null})", "x {}"},
        ArgsCase{"empty", R"({"id":"1","cmd":"x","args":{}})", "x {}"},
        ArgsCase{"kinds", R"({"id":"1","cmd":"x","args":{"asked":true,"n":1.5,"appId":null}})",
                 "x {appId=null asked=true n=number}"},
        ArgsCase{"escapes_unescaped", R"({"id":"1","cmd":"x","args":{"token":"a\"b\\c\u00e9\n"}})",
                 "x {token='a\"b\\c\xC3\xA9\n'}"},
        ArgsCase{"repeated_member_last_counts",
                 R"({"id":"1","cmd":"x","args":{"appId":"a","n":{},"appId":"b"}})",
                 "x {appId='b' n=object}"},
        ArgsCase{"repeated_args_last_counts",
                 R"({"id":"1","cmd":"x","args":{"appId":"a"},"args":{"asked":false}})",
                 "x {asked=false}"},
        ArgsCase{"repeated_cmd_last_counts", R"({"id":"1","cmd":"y","cmd":"x"})", "x {}"},
        ArgsCase{"array", R"({"id":"1","cmd":"x","args":["appId"]})", "x not an object"},
        ArgsCase{"text", R"({"id":"1","cmd":"x","args":"appId"})", "x not an object"},
        ArgsCase{"number", R"({"id":"1","cmd":"x","args":0})", "x not an object"},
        // The call's object, args and its member: the deepest call taken.
        ArgsCase{"at_the_depth_limit", R"({"id":"1","cmd":"x","args":{"n":)" + kDeepestArgs + "}}",
                 "x {n=array}"},
        ArgsCase{"byte_order_mark_before",
                 "\xEF\xBB\xBF"
                 R"({"id":"1","cmd":"x"})",
                 "x {}"},
        ArgsCase{"white_space_around", " \t\r\n{\"id\":\"1\",\"cmd\":\"x\"}\n ", "x {}"}),
    [](const auto& info) { return std::string(info.param.name); });

// How one reply is settled, given the generation the call held.
struct SettleCase {
  const char* name;
  CommandOutcome reply;
  std::uint64_t held;
  const char* outcome;
  std::optional<std::string> payload;  // none: the reply's own text
  std::string generation;
  int large_replies;
};

// Printed by name in the test list and in a failure.
void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class Settle : public PageBridgeTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(Settle, AsTheReplyAndTheHeldGenerationSay) {
  const SettleCase& c = GetParam();
  next = c.reply;
  const std::string held = c.held ? R"(,"held":)" + std::to_string(c.held) : "";
  post(R"({"id":"1","cmd":"x")" + held + "}");
  const PageCall& call = only_call();
  EXPECT_EQ(call.function, kSettleFunction);
  EXPECT_EQ(call.args.at("id"), "1");
  EXPECT_EQ(call.args.at("outcome"), c.outcome);
  EXPECT_EQ(call.args.at("payload"), c.payload.value_or(c.reply.value));
  EXPECT_EQ(call.args.at("generation"), c.generation);
  EXPECT_EQ(large_replies, c.large_replies);
}

const std::string kUnreadable(kUnreadableReplyMessage);

INSTANTIATE_TEST_SUITE_P(
    Replies, Settle,
    ::testing::Values(
        // Small replies are never kept, whatever their generation.
        SettleCase{"small_with_generation", {true, "[1]", 4}, 0, "resolve", {}, "", 0},
        SettleCase{"small_of_the_held_generation", {true, "[1]", 4}, 4, "resolve", {}, "", 0},
        SettleCase{"one_byte_below_the_threshold",
                   {true, large('x', kKeepReplyFrom - 1), 4},
                   4,
                   "resolve",
                   {},
                   "",
                   0},
        // A large reply goes over with its generation, unless the page holds it.
        SettleCase{"large_first_time", {true, large(), 4}, 0, "resolve", {}, "4", 1},
        SettleCase{"large_of_another_generation", {true, large(), 5}, 4, "resolve", {}, "5", 1},
        SettleCase{"large_of_the_held_generation", {true, large(), 4}, 4, "again", "", "", 1},
        // Without a generation (narrowed, or not a snapshot) it is not kept.
        SettleCase{"large_without_generation", {true, large()}, 0, "resolve", {}, "", 1},
        SettleCase{
            "large_without_generation_while_one_is_held", {true, large()}, 4, "resolve", {}, "", 1},
        SettleCase{"large_rejection", {false, large(), 4}, 4, "reject", {}, "", 0},
        // Text that cannot travel as a string still settles the call.
        SettleCase{"not_utf8", {true, "\"caf\xe9 \x80\""}, 0, "reject", kUnreadable, "", 0},
        SettleCase{"not_utf8_rejection", {false, "caf\xe9"}, 0, "reject", kUnreadable, "", 0},
        SettleCase{
            "nul_inside", {true, std::string("\"a\0b\"", 5)}, 0, "reject", kUnreadable, "", 0},
        SettleCase{"overlong_slash", {true, "\"\xc0\xaf\""}, 0, "reject", kUnreadable, "", 0},
        SettleCase{"large_not_utf8_of_the_held_generation",
                   {true, large() + "\xff", 4},
                   4,
                   "reject",
                   kUnreadable,
                   "",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts the page's script never posts.
struct BadText {
  const char* name;
  std::string text;
  bool answered;  // settled with the bridge's own rejection; otherwise dropped
};

void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }

class BadMessages : public PageBridgeTest, public ::testing::WithParamInterface<BadText> {};

TEST_P(BadMessages, NeverReachTheBackend) {
  post(GetParam().text);
  EXPECT_THAT(invoked, IsEmpty());
  if (!GetParam().answered) {
    EXPECT_THAT(transport.calls, IsEmpty());
    return;
  }
  const PageCall& call = only_call();
  EXPECT_EQ(call.args.at("id"), "1");
  EXPECT_EQ(call.args.at("outcome"), "reject");
  EXPECT_EQ(call.args.at("payload"), kBadCallMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BadMessages,
    ::testing::Values(
        BadText{"not_json", "{not json", false}, BadText{"a_number", "42", false},
        BadText{"empty", "", false}, BadText{"no_id", R"({"cmd":"echo"})", false},
        BadText{"numeric_id", R"({"id":1,"cmd":"echo"})", false},
        BadText{"id_with_nul", R"({"id":"a\u0000b","cmd":"echo"})", false},
        BadText{"lone_surrogate", R"({"id":"1","cmd":"echo","args":"\udc00"})", false},
        BadText{"not_utf8", "{\"id\":\"1\",\"cmd\":\"echo\",\"args\":\"\xff\"}", false},
        BadText{"trailing_text", R"({"id":"1","cmd":"echo"} x)", false},
        BadText{"second_value", R"({"id":"1","cmd":"echo"}{})", false},
        BadText{"number_out_of_range", R"({"id":"1","cmd":"echo","args":1e400})", false},
        BadText{"no_command", R"({"id":"1"})", true},
        BadText{"numeric_command", R"({"id":"1","cmd":5})", true},
        BadText{"nested_too_deep",
                R"({"id":"1","cmd":"echo","args":)" + std::string(kMaxBridgeDepth, '[') +
                    std::string(kMaxBridgeDepth, ']') + "}",
                true},
        // Deep enough to overflow a reader that recursed.
        BadText{"nested_far_too_deep",
                R"({"id":"1","cmd":"echo","args":)" + std::string(1 << 20, '[') +
                    std::string(1 << 20, ']') + "}",
                true},
        BadText{"too_deep_and_broken",
                R"({"id":"1","cmd":"echo","args":)" + std::string(kMaxBridgeDepth, '[') + "}",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageBridgeTest, OnlyAWholeNumberHeldNamesAGeneration) {
  // Nothing in the id is read: a text that looks like today's generation
  // there, or a held member of another type, holds nothing.
  next = {true, large(), 3};
  for (const char* text :
       {R"({"id":"1~3","cmd":"x"})", R"({"id":"1","cmd":"x","held":"3"})",
        R"({"id":"1","cmd":"x","held":3.5})", R"({"id":"1","cmd":"x","held":-3})",
        R"({"id":"1","cmd":"x","held":[3]})"}) {
    SCOPED_TRACE(text);
    transport.calls.clear();
    post(text);
    EXPECT_EQ(only_call().args.at("outcome"), "resolve");
    EXPECT_EQ(only_call().args.at("generation"), "3");
  }
  transport.calls.clear();
  post(R"({"id":"1","cmd":"x","held":3})");
  EXPECT_EQ(only_call().args.at("outcome"), "again");
}

TEST_F(PageBridgeTest, OverlappingAndRepeatedIdsAreEachAnsweredUnderTheirOwn) {
  // The page settles each id once and ignores the rest; the bridge keeps no
  // table of ids and answers each call it takes, in the order the backend does.
  hold = true;
  post(R"({"id":"1","cmd":"a","held":4})");
  post(R"({"id":"2","cmd":"b"})");
  post(R"({"id":"2","cmd":"c"})");
  ASSERT_EQ(held_replies.size(), 3u);
  held_replies[2]({true, large(), 4});
  held_replies[0]({true, large(), 4});
  held_replies[1]({false, "later"});
  ASSERT_EQ(transport.calls.size(), 3u);
  std::vector<std::string> settled;
  for (const auto& call : transport.calls)
    settled.push_back(call.args.at("id") + " " + call.args.at("outcome"));
  EXPECT_THAT(settled, ElementsAre("2 resolve", "1 again", "2 reject"));
}

TEST_F(PageBridgeTest, RepliesAfterTheBridgeIsGoneAreDropped) {
  hold = true;
  post(R"({"id":"1","cmd":"slow"})");
  ASSERT_EQ(held_replies.size(), 1u);
  bridge.reset();
  EXPECT_FALSE(transport.receiver);  // the page's later texts go nowhere
  held_replies[0]({true, large(), 1});
  EXPECT_THAT(transport.calls, IsEmpty());
  EXPECT_EQ(large_replies, 0);
}

TEST_F(PageBridgeTest, TextsFromAnyOtherDocumentAreIgnored) {
  for (const char* uri :
       {"", "http://127.0.0.1:9/", "ludrix://localhost.example.com/index.html", "about:blank"}) {
    SCOPED_TRACE(uri);
    transport.uri = uri;
    post(R"({"id":"1","cmd":"echo"})");
    post(R"({"id":"1"})");
  }
  EXPECT_THAT(invoked, IsEmpty());
  EXPECT_THAT(transport.calls, IsEmpty());
}

TEST_F(PageBridgeTest, EventsGoToTheDispatchFunctionAsData) {
  bridge->emit(config::kRefreshEvent, "null");
  bridge->emit("ludrix://other", R"({"text":"\"); alert(1); ("})");
  // An event that cannot travel as text is dropped; nothing else changes.
  bridge->emit("ludrix://other", "\"caf\xe9\"");
  ASSERT_EQ(transport.calls.size(), 2u);
  EXPECT_EQ(transport.calls[0].function, kDispatchFunction);
  EXPECT_EQ(transport.calls[0].args,
            (std::map<std::string, std::string, std::less<>>{
                {"event", std::string(config::kRefreshEvent)}, {"payload", "null"}}));
  EXPECT_EQ(transport.calls[1].args.at("payload"), R"({"text":"\"); alert(1); ("})");
}

// The check behind the scheme handler, the navigation policy and the bridge:
// a prefix match on the text alone would let look-alike hosts through.
TEST(OwnOrigin, OnlyTheOriginAndPathsBelowIt) {
  struct Case {
    const char* uri;
    bool own;
  };
  for (const auto& [uri, own] : {
           Case{"ludrix://localhost", true},
           Case{"ludrix://localhost/", true},
           Case{"ludrix://localhost/index.html", true},
           Case{"ludrix://localhost/__bridge", true},
           Case{"ludrix://localhost.example.com/index.html", false},
           Case{"ludrix://localhost:8080/index.html", false},
           Case{"ludrix://localhost@example.com/", false},
           Case{"ludrix://localhostx/", false},
           Case{"ludrix://example.com/ludrix://localhost/", false},
           Case{"ludrix://", false},
           Case{"http://localhost/index.html", false},
           Case{"", false},
       })
    EXPECT_EQ(is_own_origin(uri), own) << uri;
}

}  // namespace
}  // namespace ludrix
