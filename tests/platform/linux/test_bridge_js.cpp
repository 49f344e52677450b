// The page bridge in a real web view (inside scripts/desktop-env.sh): calls
// reach the backend as data, results and events come back as data and are
// never run as script, the view stays on the app's own origin, and the
// transport tells its observer of the traffic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_config.h"
#include "platform/linux/ui_thread.h"
#include "platform/linux/web_view_fixture.h"

namespace ludrix::platform {
namespace {

// Text that would break out of any script built by pasting it in.
constexpr const char* kHostileText =
    "\"); window.__pwned = 1; ('</script><script>window.__pwned = 2</script>\\";

struct Call {
  std::string command, args;
};

class BridgeTest : public WebViewTest<BridgeTest> {
 public:
  static constexpr const char* kAppId = "app.ludrix.tray.bridgetest";

  // The backend side: what each test command answers.
  static void answer(std::string_view command, const CallArgs& args, CommandReply reply) {
    calls_.push_back({std::string(command), echo(args)});
    transport_->traffic.entries.push_back("backend " + std::string(command));
    if (command == "load_snapshot") return reply({true, kEmptySnapshot});
    if (command == "echo") return reply({true, echo(args)});
    if (command == "hostile") return reply({true, "\"" + escape_json(kHostileText) + "\""});
    if (command == "refuse") return reply({false, kHostileText});
    // Bytes that are not UTF-8 (a Latin-1 "é", a lone continuation byte)
    // cannot travel as a string to the page, as a resolution or a rejection.
    if (command == "not_utf8") return reply({true, "\"caf\xe9 \x80\""});
    if (command == "refuse_not_utf8") return reply({false, "caf\xe9"});
    if (command == "nul_inside") return reply({true, std::string("\"a\0b\"", 5)});
    if (command == "later") {
      // Answered from another thread through the loop, as the pool does.
      std::thread([reply = std::move(reply)]() mutable {
        main_context_ui()->post([reply = std::move(reply)] { reply({true, "42"}); });
      }).detach();
      return;
    }
    reply({false, "unknown command"});
  }

 protected:
  // The args as the backend read them: the texts of appId and text, the
  // kinds of n and nested.
  static std::string echo(const CallArgs& args) {
    std::string out = "{";
    for (const char* name : {"appId", "n", "nested", "text"}) {
      const CallValue value = args[name];
      if (value.kind == CallValue::Kind::absent) continue;
      if (out.size() > 1) out += ',';
      out += '"' + std::string(name) + "\":\"";
      switch (value.kind) {
        case CallValue::Kind::text:
          out += escape_json(value.text);
          break;
        case CallValue::Kind::number:
          out += "a number";
          break;
        case CallValue::Kind::object:
          out += "an object";
          break;
        default:
          out += "another kind";
          break;
      }
      out += '"';
    }
    return out + "}";
  }

  static std::string escape_json(std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  static inline std::vector<Call> calls_;
};

TEST_F(BridgeTest, ThePageStartsThroughTheBridge) {
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.front().command, "load_snapshot");
  EXPECT_EQ(run_js("return document.getElementById('auth').hidden ? 'hidden' : 'shown';"), "shown");
  // The frame helper the bridge waits on came in with it.
  EXPECT_EQ(run_js("return typeof LuFrame.afterNextFrame;"), "function");
}

TEST_F(BridgeTest, ArgumentsAndResultsTravelAsJson) {
  calls_.clear();
  EXPECT_EQ(run_js("return JSON.stringify(await trayBridge.invoke('echo', "
                   "{appId: '  alpha ', n: 2, nested: {a: [1, null]}, text: '\\u00b7 \\u2014'}));"),
            R"({"appId":"  alpha ","n":"a number","nested":"an object","text":"· —"})");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].command, "echo");
  EXPECT_EQ(calls_[0].args,
            R"({"appId":"  alpha ","n":"a number","nested":"an object","text":"· —"})");

  EXPECT_EQ(run_js("return JSON.stringify(await trayBridge.invoke('echo'));"), "{}");
  EXPECT_EQ(run_js("return String(await trayBridge.invoke('later'));"), "42");
}

TEST_F(BridgeTest, AReplyThatCannotBeHandedOverStillSettlesTheCall) {
  // Each call ends, rejected with the bridge's own message, instead of
  // leaving the page's promise pending for good.
  for (const char* command : {"not_utf8", "refuse_not_utf8", "nul_inside"}) {
    SCOPED_TRACE(command);
    const std::string call = std::string("try { await trayBridge.invoke('") + command +
                             "'); return 'resolved'; } catch (e) { return 'rejected: ' + e; }";
    EXPECT_EQ(run_js(call.c_str(), std::chrono::seconds(5)),
              "rejected: The reply could not be read.");
  }
  // The bridge still works afterwards.
  EXPECT_EQ(run_js("return String(await trayBridge.invoke('later'));"), "42");
}

TEST_F(BridgeTest, ResultsAndRejectionsAreNeverRunAsScript) {
  EXPECT_EQ(run_js("return await trayBridge.invoke('hostile');"), kHostileText);
  EXPECT_EQ(
      run_js(
          "try { await trayBridge.invoke('refuse'); return 'resolved'; } catch (e) { return e; }"),
      kHostileText);
  EXPECT_EQ(run_js("try { await trayBridge.invoke('nope', {}); return 'resolved'; } catch (e) { "
                   "return e; }"),
            "unknown command");
  EXPECT_EQ(run_js("return typeof window.__pwned;"), "undefined");
}

TEST_F(BridgeTest, EventsReachListenersAsData) {
  const std::string refresh(config::kRefreshEvent);
  const std::string listen = "window.__events = []; trayBridge.listen('" + refresh +
                             "', (e) => window.__events.push(e.payload)); return 'ok';";
  ASSERT_EQ(run_js(listen.c_str()), "ok");
  bridge_->emit(refresh, "null");
  bridge_->emit(refresh + "-other", "1");
  bridge_->emit(refresh, std::string("{\"text\":\"") + escape_json(kHostileText) + "\"}");
  std::string got;
  spin_until([&] {
    return (got = run_js("return JSON.stringify(window.__events);")) != "[]" &&
           got.find(',') != std::string::npos;
  });
  EXPECT_EQ(got, std::string("[null,{\"text\":\"") + escape_json(kHostileText) + "\"}]");
  EXPECT_EQ(run_js("return typeof window.__pwned;"), "undefined");
}

TEST_F(BridgeTest, TheBridgeCannotBeReplacedOrFooled) {
  EXPECT_EQ(
      run_js("const b = trayBridge; try { window.trayBridge = null; trayBridge.invoke = null; } "
             "catch (e) {}"
             "return String(window.trayBridge === b && typeof trayBridge.invoke === 'function');"),
      "true");
  calls_.clear();
  // Messages that are not calls are dropped without reaching the backend.
  const std::string post_junk =
      "const h = window.webkit.messageHandlers['" + std::string(config::kBridgeHandler) +
      "'];"
      "h.postMessage('{not json'); h.postMessage(42); h.postMessage(JSON.stringify({cmd: 'echo'}));"
      "return 'sent';";
  ASSERT_EQ(run_js(post_junk.c_str()), "sent");
  run_js("return 'flushed';");
  EXPECT_TRUE(calls_.empty());
}

// The moments the latency benchmark times: a call arriving, its answer
// handed to the page's settle function, and WebKit having taken it.
TEST_F(BridgeTest, TheTransportTellsItsObserverOfEachMessageAndPageCall) {
  using ::testing::ElementsAre;
  std::vector<std::string>& traffic = transport_->traffic.entries;
  traffic.clear();
  // Answered later, from another thread through the loop: the answer's
  // page call comes after the backend's reply, not with the message.
  EXPECT_EQ(run_js("return String(await trayBridge.invoke('later'));"), "42");
  EXPECT_THAT(traffic,
              ElementsAre("arrived", "backend later", "started " + std::string(kSettleFunction),
                          "made " + std::string(kSettleFunction)));

  // An event no listener takes (the refresh event would make the page read).
  traffic.clear();
  bridge_->emit(std::string(config::kRefreshEvent) + "-other", "null");
  EXPECT_THAT(traffic, ElementsAre("started " + std::string(kDispatchFunction),
                                   "made " + std::string(kDispatchFunction)));

  // A text that is no call arrives all the same; nothing answers it.
  traffic.clear();
  const std::string post_junk = "window.webkit.messageHandlers['" +
                                std::string(config::kBridgeHandler) +
                                "'].postMessage('{not json'); return 'sent';";
  ASSERT_EQ(run_js(post_junk.c_str()), "sent");
  run_js("return 'flushed';");
  EXPECT_THAT(traffic, ElementsAre("arrived"));
}

TEST_F(BridgeTest, TheViewStaysOnItsOwnOrigin) {
  run_js(
      "window.open('http://127.0.0.1:9/'); location.href = 'http://127.0.0.1:9/'; return 'tried';");
  spin_until([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "ludrix://localhost/index.html");
  EXPECT_EQ(run_js("return String(typeof trayBridge);"), "object");
}

}  // namespace
}  // namespace ludrix::platform
