// A large reply of the generation the page already holds (going back to all
// apps answers with the snapshot it had) is not sent over a second time: the
// page parses its own copy of the text. In a real web view (inside scripts/desktop-env.sh):
// every call still resolves with a value of its own, equal to what the
// backend answered this time, never to an earlier answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/ui_thread.h"
#include "platform/linux/web_view_fixture.h"

namespace ludrix::platform {
namespace {

using ::testing::ElementsAre;

// A JSON object of about `bytes` whose text differs with `tag`, answered
// under `generation` (the backend's: the same text for the same generation).
CommandOutcome large_reply(const std::string& tag, std::uint64_t generation,
                           std::size_t bytes = 400 * 1024) {
  return {true, R"({"tag":")" + tag + R"(","fill":")" + std::string(bytes, 'x') + R"("})",
          generation};
}

class BridgeRepeatTest : public WebViewTest<BridgeRepeatTest> {
 public:
  static constexpr const char* kAppId = "app.ludrix.tray.bridgerepeattest";

  // "next" answers with the next queued reply; "held" answers it later,
  // from another thread through the loop, as the pool does.
  static void answer(std::string_view command, const CallArgs&, CommandReply reply) {
    if (command == "load_snapshot") return reply({true, kEmptySnapshot});
    if (replies_.empty()) return reply({false, "nothing queued"});
    CommandOutcome outcome = std::move(replies_.front());
    replies_.pop_front();
    if (command == "next") return reply(std::move(outcome));
    if (command == "held") {
      std::thread([reply = std::move(reply), outcome = std::move(outcome)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        main_context_ui()->post([reply = std::move(reply), outcome = std::move(outcome)]() mutable {
          reply(std::move(outcome));
        });
      }).detach();
      return;
    }
    reply({false, "unknown command"});
  }

 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    replies_.clear();
    if (transport_) transport_->outcomes.clear();
  }

  static inline std::deque<CommandOutcome> replies_;
};

TEST_F(BridgeRepeatTest, ARepeatedReplyResolvesWithAFreshEqualValue) {
  replies_ = {large_reply("a", 1), large_reply("a", 1)};
  EXPECT_EQ(
      run_js("const first = await trayBridge.invoke('next');"
             "const second = await trayBridge.invoke('next');"
             "const equal = JSON.stringify(first) === JSON.stringify(second);"
             "second.tag = 'changed';"  // a value of its own: changing it leaves the other alone
             "return [equal, first !== second, first.tag, second.fill.length].join(' ');"),
      "true true a 409600");
  EXPECT_TRUE(replies_.empty());
  EXPECT_THAT(transport_->outcomes, ElementsAre("resolve", "again"));
}

TEST_F(BridgeRepeatTest, EveryCallGetsWhatTheBackendAnsweredThatTime) {
  // The same generation, another one, the first again, one with no
  // generation while another is held, then a small reply under the held
  // generation (small replies are never kept or repeated): each call sees
  // its own.
  replies_ = {large_reply("a", 1), large_reply("a", 1), large_reply("b", 2),
              large_reply("a", 1), large_reply("c", 3), large_reply("c", 3),
              large_reply("d", 0), large_reply("c", 3), large_reply("a", 3, 1000)};
  EXPECT_EQ(run_js("const tags = [];"
                   "for (let i = 0; i < 9; i++) { const v = await trayBridge.invoke('next'); "
                   "tags.push(v.tag + v.fill.length); }"
                   "return tags.join(' ');"),
            "a409600 a409600 b409600 a409600 c409600 c409600 d409600 c409600 a1000");
  EXPECT_THAT(transport_->outcomes, ElementsAre("resolve", "again", "resolve", "resolve", "resolve",
                                                "again", "resolve", "again", "resolve"));
}

TEST_F(BridgeRepeatTest, OverlappingCallsEachGetTheirOwnReply) {
  // The held call is answered after the quick one that follows it, with the
  // text the page held when the held call was made.
  replies_ = {large_reply("a", 1), large_reply("a", 1), large_reply("b", 2)};
  EXPECT_EQ(run_js("await trayBridge.invoke('next');"
                   "const held = trayBridge.invoke('held');"
                   "const quick = trayBridge.invoke('next');"
                   "const [h, q] = await Promise.all([held, quick]);"
                   "const after = await trayBridge.invoke('next').catch((e) => e);"
                   "return [h.tag, q.tag, after].join(' ');"),
            "a b nothing queued");
  EXPECT_THAT(transport_->outcomes, ElementsAre("resolve", "resolve", "again", "reject"));
}

TEST_F(BridgeRepeatTest, AValueMadeAheadForTheWayBackIsHandedOutOnce) {
  // With the window shown, frames run, and while a small reply is showing
  // the page makes the next "again" value ahead of time. Each one goes to one
  // call only: what the page does to it never shows in a later reply.
  gtk_widget_show(window_->widget());
  const CommandOutcome small{true, R"({"tag":"one app"})"};
  replies_ = {large_reply("a", 1), small, large_reply("a", 1), small, large_reply("a", 1)};
  EXPECT_EQ(run_js("const frames = async () => { for (let i = 0; i < 3; i++)"
                   "  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 10))); };"
                   "const first = await trayBridge.invoke('next');"
                   "await trayBridge.invoke('next'); await frames();"
                   "const second = await trayBridge.invoke('next');"
                   "second.tag = 'changed'; second.extra = 1;"
                   "await trayBridge.invoke('next'); await frames();"
                   "const third = await trayBridge.invoke('next');"
                   "return [first.tag, second.tag, third.tag, 'extra' in third, first !== second, "
                   "second !== third,"
                   "        JSON.stringify(first) === JSON.stringify(third)].join(' ');"),
            "a changed a false true true true");
  EXPECT_TRUE(replies_.empty());
  EXPECT_THAT(transport_->outcomes, ElementsAre("resolve", "resolve", "again", "resolve", "again"));
  gtk_widget_hide(window_->widget());
}

}  // namespace
}  // namespace ludrix::platform
