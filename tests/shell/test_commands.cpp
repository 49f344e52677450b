#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "read/error_kind.h"
#include "read/token_admission.h"
#include "read/token_store.h"
#include "shell/bridge_message.h"
#include "shell/commands.h"
#include "standin/standin.h"
#include "support/base_url.h"
#include "support/fakes.h"
#include "support/json_doc.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A keychain backend that fails by throwing rather than by status.
class ThrowingKeychain final : public SecretStore {
 public:
  // Reports success so that a caller which opens first still goes on to the methods that throw.
  bool open() override { return true; }
  SecretStatus find(SecretString&, Unlock) override {
    throw std::runtime_error("keychain crashed");
  }
  SecretStatus store(const SecretString&, Unlock) override {
    throw std::runtime_error("keychain crashed");
  }
  SecretStatus erase(Unlock) override { throw std::runtime_error("keychain crashed"); }
};

// Requests on this path are counted to tell a read that reached the server from a reply built out
// of the cached snapshot.
constexpr auto kMetrics = "/api/v1/metrics";

// Hands `commands` a call as the page's bridge does: the call's text is read
// once, and the command reads its arguments from that reading. `args` is the
// JSON text of the call's args member; empty leaves the member out.
void invoke(BridgeReader& reader, ::ludrix::Commands& commands, std::string_view command,
            std::string_view args, CommandReply reply) {
  // Both pieces are pasted in unescaped. The command must therefore hold no quote or backslash,
  // while args may be any JSON, including the wrong type: has_token with {} becomes
  // {"id":"t","cmd":"has_token","args":{}}.
  std::string text = R"({"id":"t","cmd":")" + std::string(command) + "\"";
  if (!args.empty()) text += R"(,"args":)" + std::string(args);
  text += "}";
  const std::optional<BridgeMessage> message = reader.read(text);
  // A fatal assertion needs a void function and returns from this one alone. The reply is then
  // never called, and the caller notices because its optional stays empty.
  ASSERT_TRUE(message && message->command) << text;
  commands.invoke(*message->command, message->args, std::move(reply));
  // The wipe follows the call because the arguments handed to the command came from this reader.
  // For a command that answers later, it still runs before the answer does.
  reader.wipe();
}

// Inside this unnamed namespace plain Commands means the fixture, so the class under test has to
// be written ::ludrix::Commands.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The origin is taken after the start has succeeded. If the start fails, the fatal assertion
    // ends SetUp and GoogleTest skips the test body.
    ASSERT_TRUE(service.start());
    base_url.set(service.origin());
  }

  // has_token, select_app and every bridge rejection answer during the call
  // itself.
  CommandOutcome call_now(std::string_view command, std::string_view args = "{}") {
    std::optional<CommandOutcome> got;
    invoke(reader, commands, command, args, [&](CommandOutcome o) { got = std::move(o); });
    EXPECT_TRUE(got.has_value()) << command << " did not answer during the call";
    // A job left in the queue would be run by the next call_async in place of that call's own
    // answer.
    EXPECT_EQ(ui.pending(), 0u);
    // The checks above do not stop the test, so a missing answer becomes a recognisable failed
    // outcome instead of a read of an empty optional.
    return got.value_or(CommandOutcome{false, "<no answer>"});
  }

  // load_snapshot, save_token and clear_token answer later, through the event
  // loop only.
  CommandOutcome call_async(std::string_view command, std::string_view args = "{}") {
    std::optional<CommandOutcome> got;
    invoke(reader, commands, command, args, [&](CommandOutcome o) { got = std::move(o); });
    // This does not race with the pool: the reply is delivered by a queued job that runs on this
    // thread in run_one(), so got stays empty however fast the worker finishes.
    EXPECT_FALSE(got.has_value()) << command << " answered on the calling thread";
    // One job is run per call, so an answer has to arrive as a single posted job.
    EXPECT_TRUE(ui.run_one()) << command << " never posted its answer";
    EXPECT_TRUE(got.has_value());
    return got.value_or(CommandOutcome{false, "<no answer>"});
  }

  // Expects success even when the read itself failed, because a failed read resolves with a
  // snapshot whose error member is set. Without a token, for instance, the outcome is ok and error
  // is no_token.
  JsonDoc load() {
    auto o = call_async("load_snapshot");
    EXPECT_TRUE(o.ok) << o.value;
    return JsonDoc(o.value);
  }
  // For use once a snapshot exists. Before that the reply is the bare text null, which tests check
  // through call_now.
  JsonDoc select(std::string_view args) {
    auto o = call_now("select_app", args);
    EXPECT_TRUE(o.ok) << o.value;
    return JsonDoc(o.value);
  }
  // Series is an object keyed by app id, so its keys are the apps.
  static std::vector<std::string> series_apps(const JsonDoc& snapshot) {
    return keys(snapshot["metrics"]["series"]);
  }
  // Flags is a list, so an app with two flags appears twice here and an app with none does not
  // appear.
  static std::vector<std::string> flag_apps(const JsonDoc& snapshot) {
    std::vector<std::string> ids;
    for (const auto& f : items(snapshot["flags"])) ids.push_back(text(f["appId"]));
    return ids;
  }
  // Writes to the keychain directly rather than through save_token, so no request is made, no
  // snapshot is cached and the tracker stays unseeded.
  void connect() { keychain.put(std::string(standin::kReadToken)); }

  // Declaration order matters: the token store is built on the keychain, and commands is built
  // from the members above it. Destruction runs in reverse, so commands goes first, then the pool,
  // and the queue, state and keychain they use go after them.
  standin::Server service;
  BaseUrlOverride base_url;
  BridgeReader reader;
  MemorySecretStore keychain;
  TokenStore tokens{keychain};
  AppState state;
  RecordingNotifier notifier;
  QueuedUi ui;
  BlockingPool pool{2};
  ::ludrix::Commands commands{CommandDeps{state, tokens, notifier, pool, ui}};
};

// With no snapshot there is nothing to narrow, so the reply is null, yet the id is kept and
// applied to the load that follows.
TEST_F(Commands, SelectAppBeforeAnyReadIsNullButStoresTheSelection) {
  EXPECT_EQ(call_now("select_app", R"({"appId":"gone"})").value, "null");
  connect();
  // Later reads stay narrowed to an id that no app has: empty, never a fallback.
  const JsonDoc view = load();
  EXPECT_EQ(text(view["selected_app"]), "gone");
  EXPECT_EQ(compact(view["metrics"]["series"]), "{}");
  EXPECT_EQ(compact(view["flags"]), "[]");
  // Narrowing filters the series and the flags but leaves the list of apps whole.
  EXPECT_FALSE(items(view["apps"]).empty());
}

TEST_F(Commands, LoadWithoutTokenResolvesWithNoTokenAndIsCached) {
  const JsonDoc view = load();
  EXPECT_EQ(text(view["error"]), wire_name(ErrorKind::no_token));
  EXPECT_EQ(text(view["error_message"]), message(ErrorKind::no_token));
  // The missing token is noticed before any request goes out.
  EXPECT_EQ(service.count(kMetrics), 0u);
  // That failed read is the last snapshot now.
  EXPECT_EQ(text(select(R"({"appId":null})")["error"]), wire_name(ErrorKind::no_token));
}

TEST_F(Commands, SelectAppNarrowsTheLastSnapshotWithoutARequest) {
  connect();
  const JsonDoc all = load();
  ASSERT_TRUE(all["error"].is_null()) << all.text();
  const auto ids = series_apps(all);
  // Fatal because ids[1] is read next. With a single app, narrowing would also leave the series
  // unchanged and prove nothing.
  ASSERT_GE(ids.size(), 2u);
  const std::string& id = ids[1];
  const std::size_t reads = service.count(kMetrics);

  // Padded with Unicode white space on both ends.
  const JsonDoc one = select(R"({"appId":"  )" + id + "\\t\\u3000\"}");
  // The tab and the ideographic space travel as JSON escapes, so the trimming has to act on the
  // decoded text.
  EXPECT_EQ(text(one["selected_app"]), id);
  EXPECT_THAT(series_apps(one), ElementsAre(id));
  for (const auto& app : flag_apps(one)) EXPECT_EQ(app, id);
  EXPECT_EQ(compact(one["apps"]), compact(all["apps"]));

  // Six ways to say no app: null, empty text, white space alone (with a no-break space), a missing
  // key, no args member, and args that are null.
  for (const char* cleared :
       {R"({"appId":null})", R"({"appId":""})", R"({"appId":" \n\u00a0 "})", "{}", "", "null"}) {
    const JsonDoc view = select(cleared);
    EXPECT_TRUE(view["selected_app"].is_null()) << cleared;
    // Compares the full text, so clearing the selection must give back exactly what the first load
    // answered, with nothing lost to the narrowing in between.
    EXPECT_EQ(view.text(), all.text()) << cleared;
  }
  EXPECT_EQ(service.count(kMetrics), reads);

  const JsonDoc gone = select(R"({"appId":"no-such-app"})");
  EXPECT_EQ(compact(gone["metrics"]["series"]), "{}");
  EXPECT_EQ(compact(gone["flags"]), "[]");
}

TEST_F(Commands, AFlagOnAnotherAppIsAnnouncedWhileTheReplyIsNarrowed) {
  connect();
  const auto ids = series_apps(load());  // the baseline: silent
  ASSERT_GE(ids.size(), 2u);
  EXPECT_TRUE(notifier.shown().empty());

  // The selection is the first app and the new flag opens on the second, so the reply cannot
  // contain it. The notification shows that new flags are looked for in the whole read, not the
  // narrowed one.
  select(R"({"appId":")" + ids[0] + "\"}");
  service.open_flag(ids[1], "brand_new_rule", "red", "brand new trouble");
  const JsonDoc view = load();
  EXPECT_EQ(text(view["selected_app"]), ids[0]);
  for (const auto& app : flag_apps(view)) EXPECT_EQ(app, ids[0]);
  // The two hex bytes are a middle dot in UTF-8, and the space after them ends the escape. The
  // title is made from the flag's colour and app id, the body from its text.
  EXPECT_THAT(notifier.shown(),
              ElementsAre(FlagNotification{"Red flag \xC2\xB7 " + ids[1], "brand new trouble"}));

  state.mute = true;
  service.open_flag(ids[1], "another_rule", "yellow", "muted trouble");
  load();
  // The recorder keeps what it has shown, so 1 is the notification from before the mute and the
  // yellow flag added none.
  EXPECT_EQ(notifier.shown().size(), 1u);
}

// Clearing succeeds with null whether or not a token was stored.
TEST_F(Commands, ClearTokenWhenNoneIsStoredThenHasTokenIsFalse) {
  EXPECT_EQ(call_async("clear_token").value, "null");
  EXPECT_EQ(call_now("has_token").value, "false");
  connect();
  EXPECT_EQ(call_now("has_token").value, "true");
  const auto cleared = call_async("clear_token");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.value, "null");
  EXPECT_FALSE(keychain.raw().has_value());
  EXPECT_EQ(call_now("has_token").value, "false");

  // With no usable keychain has_token still answers false, while clear_token is rejected with a
  // reason.
  keychain.set_available(false);
  EXPECT_EQ(call_now("has_token").value, "false");
  const auto refused = call_async("clear_token");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "This system has no usable keychain.");
}

TEST_F(Commands, ClearTokenLeavesTheCachedStateAlone) {
  connect();
  load();
  // An id that is no app's is selected here; the later select with {} clears it, so the whole
  // snapshot is what gets examined.
  select(R"({"appId":"x"})");
  ASSERT_TRUE(call_async("clear_token").ok);
  EXPECT_TRUE(select("{}")["error"].is_null());  // the last snapshot survives
  // The load seeded the tracker, and removing the token does not undo that.
  EXPECT_TRUE(state.tracker.get()->seeded());
}

TEST_F(Commands, SaveTokenAnswersTheValidationReadWholeAndSelectAppReusesIt) {
  // Sets a selection first, so that the null selected_app in the save's reply means the selection
  // was ignored rather than never made.
  EXPECT_EQ(call_now("select_app", R"({"appId":"x"})").value, "null");
  const auto saved =
      call_async("save_token", R"({"token":"  )" + std::string(standin::kReadToken) + "\\n\"}");
  ASSERT_TRUE(saved.ok) << saved.value;
  const JsonDoc snapshot(saved.value);
  EXPECT_TRUE(snapshot["error"].is_null());
  EXPECT_TRUE(snapshot["selected_app"].is_null());  // the selection is not applied
  EXPECT_GE(series_apps(snapshot).size(), 2u);
  // The two spaces before the token and the newline after it are gone from what is stored.
  EXPECT_EQ(keychain.raw(), std::string(standin::kReadToken));
  EXPECT_EQ(service.count(kMetrics), 1u);
  // The validation read neither seeds the tracker nor notifies.
  EXPECT_FALSE(state.tracker.get()->seeded());
  EXPECT_TRUE(notifier.shown().empty());

  // Clears the selection of x and must return the save's own text, with the request count still at
  // one.
  EXPECT_EQ(select(R"({"appId":null})").text(), snapshot.text());
  EXPECT_EQ(service.count(kMetrics), 1u);
  EXPECT_EQ(call_now("has_token").value, "true");
}

// A reply carries a generation only when it is the last snapshot written
// whole, and two replies of one generation are the very same text: the
// bridge answers the second with "again" on that promise alone.
TEST_F(Commands, OnlyTheWholeLastSnapshotCarriesItsGeneration) {
  connect();
  const auto first = call_async("load_snapshot");
  ASSERT_TRUE(first.ok);
  // Zero stands for no generation.
  EXPECT_NE(first.generation, 0u);

  const auto ids = series_apps(JsonDoc(first.value));
  ASSERT_GE(ids.size(), 2u);
  const auto one = call_now("select_app", R"({"appId":")" + ids[0] + "\"}");
  EXPECT_EQ(one.generation, 0u);
  // Narrowed reads have none either.
  const auto narrowed_read = call_async("load_snapshot");
  EXPECT_EQ(narrowed_read.generation, 0u);

  // Say the first load had generation A. The narrowed read answered 0, yet its whole snapshot was
  // cached under a new generation B. Clearing the selection hands out B, and asking again hands
  // out B with identical text.
  const auto back = call_now("select_app", R"({"appId":null})");
  EXPECT_NE(back.generation, 0u);
  EXPECT_NE(back.generation, first.generation);  // the narrowed read was a new last snapshot
  const auto again = call_now("select_app", "{}");
  EXPECT_EQ(again.generation, back.generation);
  EXPECT_EQ(again.value, back.value);

  const auto fresh = call_async("load_snapshot");
  EXPECT_NE(fresh.generation, back.generation);
  // The selection was cleared above, so this is the fresh read itself, answered from the cache
  // under the same generation.
  EXPECT_EQ(call_now("select_app", "{}").generation, fresh.generation);

  // The validation read of a pasted token is the last snapshot too.
  const auto saved =
      call_async("save_token", R"({"token":")" + std::string(standin::kReadToken) + "\"}");
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_NE(saved.generation, fresh.generation);
  const auto after_save = call_now("select_app", "{}");
  EXPECT_EQ(after_save.generation, saved.generation);
  EXPECT_EQ(after_save.value, saved.value);

  // Refusals and the other commands carry none.
  EXPECT_EQ(call_now("has_token").generation, 0u);
  EXPECT_EQ(call_async("save_token", R"({"token":")" + std::string(standin::kRevokedToken) + "\"}")
                .generation,
            0u);
}

TEST_F(Commands, SaveTokenRejectsWithAdmissionsMessage) {
  const auto revoked =
      call_async("save_token", R"({"token":")" + std::string(standin::kRevokedToken) + "\"}");
  EXPECT_FALSE(revoked.ok);
  EXPECT_EQ(revoked.value, "Ludrix rejected that token.");
  // A token the service rejects must not be found in the keychain afterwards.
  EXPECT_FALSE(keychain.raw().has_value());

  // Spaces alone count as nothing pasted. Even this refusal arrives through the event loop, as
  // call_async requires.
  const auto blank = call_async("save_token", R"({"token":"   "})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, "Paste a read-scoped API token.");
}

TEST_F(Commands, AJobThatThrowsStillAnswers) {
  // Has its own store and commands but shares the fixture's state, pool and queue, so the
  // fixture's keychain plays no part here.
  ThrowingKeychain broken;
  TokenStore broken_tokens{broken};
  ::ludrix::Commands broken_commands{CommandDeps{state, broken_tokens, notifier, pool, ui}};
  auto call = [&](std::string_view command, std::string_view args) {
    std::optional<CommandOutcome> got;
    invoke(reader, broken_commands, command, args, [&](CommandOutcome o) { got = std::move(o); });
    // has_token answers during the call and the others through the queue, so the queue is run only
    // when no answer has come yet.
    if (!got) {
      EXPECT_TRUE(ui.run_one());
    }
    return got.value_or(CommandOutcome{});
  };

  const auto loaded = call("load_snapshot", "{}");
  EXPECT_TRUE(loaded.ok);
  // An interrupted load still resolves, with a blank snapshot whose error is null; a missing token
  // would have set error. The whole text is compared, so the order of the members counts too.
  EXPECT_EQ(loaded.value, R"({"metrics":null,"flags":null,"digest":null,"apps":null,)"
                          R"("selected_app":null,"error":null,"error_message":null,)"
                          R"("fetched_at_ms":0,"stale":false,"requested_days":0})");

  const auto saved = call("save_token", R"({"token":"lud_r_whatever"})");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, "The token check was interrupted. Try again.");

  // The exception turns into a plain false. Leaving args out is accepted by both of these
  // commands.
  EXPECT_EQ(call("has_token", "").value, "false");
  EXPECT_EQ(call("clear_token", "").value, "Could not remove the token.");
}

// A locked keyring: the stored token is never reported missing, a read
// nobody asked for raises no prompt after a refusal, and each thing the user
// does raises at most one.
class LockedKeyring : public Commands {
 protected:
  using Answer = MemorySecretStore::Answer;
  // The stored token stays in place. The chosen answer applies to later prompts until
  // answer_prompts is called again.
  void lock(Answer answer) {
    keychain.set_locked(true);
    keychain.answer_prompts(answer);
  }
  // The asked flag marks the read as the user's own, which allows a new prompt even after an
  // earlier refusal.
  JsonDoc load_asked() {
    auto o = call_async("load_snapshot", R"({"asked":true})");
    EXPECT_TRUE(o.ok) << o.value;
    return JsonDoc(o.value);
  }
};

// Prompts run 1 for the first timer read, still 1 after three more reads and has_token, 2 after a
// refused Refresh, still 2 after another timer read, and 3 once a Refresh unlocks.
TEST_F(LockedKeyring, ReadsNobodyAskedForStayQuietAfterARefusalAndRefreshAsksOnce) {
  connect();
  const JsonDoc fresh = load();
  ASSERT_TRUE(fresh["error"].is_null());
  lock(Answer::refuse);

  // The timer's read raises the one prompt; refused, the last values stay.
  const JsonDoc timer = load();
  EXPECT_EQ(text(timer["error"]), "keyring_locked");
  EXPECT_EQ(text(timer["error_message"]), "Your keyring is locked. Refresh to unlock it.");
  // Stale marks values kept from an earlier read, so the metrics below equal those of the first
  // load although error is set.
  EXPECT_EQ(compact(timer["stale"]), "true");
  EXPECT_EQ(compact(timer["metrics"]), compact(fresh["metrics"]));
  EXPECT_EQ(keychain.prompts(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text(load()["error"]), "keyring_locked");  // timer, wake
  // Whether a token exists can be answered while the keyring is locked, without a prompt.
  EXPECT_EQ(call_now("has_token").value, "true");
  EXPECT_EQ(keychain.prompts(), 1u);

  // Each Refresh asks once.
  EXPECT_EQ(text(load_asked()["error"]), "keyring_locked");
  EXPECT_EQ(keychain.prompts(), 2u);
  EXPECT_EQ(text(load()["error"]), "keyring_locked");
  EXPECT_EQ(keychain.prompts(), 2u);

  keychain.answer_prompts(Answer::unlock);
  const JsonDoc unlocked = load_asked();
  EXPECT_TRUE(unlocked["error"].is_null());
  EXPECT_EQ(compact(unlocked["stale"]), "false");
  EXPECT_EQ(keychain.prompts(), 3u);
  // The first load and the unlocked one. The six locked reads in between sent no request.
  EXPECT_EQ(service.count(kMetrics), 2u);
}

TEST_F(LockedKeyring, WithNothingReadYetTheReadSaysLockedNotNoToken) {
  connect();
  lock(Answer::refuse);
  const JsonDoc first = load();
  EXPECT_EQ(text(first["error"]), "keyring_locked");
  // There are no earlier values to show, so nothing can be stale.
  EXPECT_EQ(compact(first["stale"]), "false");
  EXPECT_TRUE(first["metrics"].is_null());
  EXPECT_EQ(service.count(kMetrics), 0u);
  // An empty locked keyring is still no token, with no prompt.
  keychain.put(std::nullopt);
  EXPECT_EQ(text(load_asked()["error"]), "no_token");
  EXPECT_EQ(call_now("has_token").value, "false");
  // The one prompt came from the first load. Even a read the user asked for raises none when there
  // is no token to unlock.
  EXPECT_EQ(keychain.prompts(), 1u);
}

TEST_F(LockedKeyring, RemoveTokenAsksOnceAndSaysWhyWhenRefused) {
  connect();
  lock(Answer::refuse);
  const auto refused = call_async("clear_token");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Your keyring is locked, so the token was not removed.");
  // A refused prompt leaves the token where it was, so the user can try again.
  EXPECT_EQ(keychain.raw(), std::string(standin::kReadToken));
  EXPECT_EQ(keychain.prompts(), 1u);

  keychain.answer_prompts(Answer::unlock);
  EXPECT_EQ(call_async("clear_token").value, "null");
  EXPECT_FALSE(keychain.raw().has_value());
  // Removing is the user's own act, so the earlier refusal does not silence the second attempt:
  // one prompt for each of the two calls.
  EXPECT_EQ(keychain.prompts(), 2u);
}

// Connect asks once, to save; the proving read finds the keyring as the
// save left it and never asks again.
TEST_F(LockedKeyring, ConnectAsksOnce) {
  const std::string args = R"({"token":")" + std::string(standin::kReadToken) + "\"}";
  lock(Answer::refuse);
  const auto refused = call_async("save_token", args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Your keyring is locked, so the token was not saved.");
  EXPECT_EQ(keychain.prompts(), 1u);
  // The save comes before the proving read, so a refused prompt ends the call with no request
  // sent.
  EXPECT_EQ(service.count(kMetrics), 0u);

  keychain.answer_prompts(Answer::unlock);
  const auto saved = call_async("save_token", args);
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_TRUE(JsonDoc(saved.value)["error"].is_null());
  // Two in total, one per save_token call. A prompt from the proving read would have made it
  // three.
  EXPECT_EQ(keychain.prompts(), 2u);
  EXPECT_EQ(keychain.raw(), std::string(standin::kReadToken));
}

// One malformed call and the exact text it must be rejected with. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct Rejected {
  const char* name;
  std::string command;
  std::string args;
  std::string message;
};

// Printed by name in the test list and in a failure.
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

// Takes the parameter interface alone because the fixture already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class BridgeRejects : public Commands, public ::testing::WithParamInterface<Rejected> {};

TEST_P(BridgeRejects, BeforeAnyCommandLogicRuns) {
  // A token is stored first, so a command that ran after all could change the keychain or reach
  // the server, and the checks below would show it.
  connect();
  // Commands that normally answer later, such as save_token, must also reject during the call.
  const auto o = call_now(GetParam().command, GetParam().args);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.value, GetParam().message);
  // Two of the cases carry text with the token prefix in their arguments, and the message must not
  // repeat it.
  EXPECT_THAT(o.value, ::testing::Not(HasSubstr("lud_r_")));
  EXPECT_EQ(keychain.raw(), std::string(standin::kReadToken));
  EXPECT_EQ(service.count(kMetrics), 0u);
}

// Command names are matched exactly, including case. The shape of args is checked even for
// clear_token, which rejects the number 0 although an absent args member is fine. A missing key
// and a key of the wrong type get different messages.
INSTANTIATE_TEST_SUITE_P(
    Calls, BridgeRejects,
    ::testing::Values(
        Rejected{"unknown", "refresh", "{}", "unknown command: refresh"},
        Rejected{"case_sensitive", "Load_snapshot", "{}", "unknown command: Load_snapshot"},
        Rejected{"empty_name", "", "{}", "unknown command: "},
        Rejected{"app_id_number", "select_app", R"({"appId":5})",
                 "invalid args for command select_app: appId must be a string or null"},
        Rejected{"app_id_list", "select_app", R"({"appId":["a"]})",
                 "invalid args for command select_app: appId must be a string or null"},
        Rejected{"args_array", "select_app", R"(["a"])",
                 "invalid args for command select_app: expected a JSON object"},
        Rejected{"args_text", "load_snapshot", R"("asked")",
                 "invalid args for command load_snapshot: expected a JSON object"},
        Rejected{"args_number", "clear_token", "0",
                 "invalid args for command clear_token: expected a JSON object"},
        Rejected{"asked_not_boolean", "load_snapshot", R"({"asked":"yes"})",
                 "invalid args for command load_snapshot: asked must be a boolean"},
        Rejected{"token_missing", "save_token", "{}",
                 "invalid args for command save_token: missing required key token"},
        Rejected{"token_null", "save_token", R"({"token":null})",
                 "invalid args for command save_token: token must be a string"},
        Rejected{"token_number", "save_token", R"({"token":42})",
                 "invalid args for command save_token: token must be a string"},
        Rejected{"token_in_a_list", "save_token", R"({"token":["lud_r_secret_1234"]})",
                 "invalid args for command save_token: token must be a string"},
        // A member named twice counts with its last value, as the reader takes it.
        Rejected{"token_repeated_last_not_text", "save_token",
                 R"({"token":"lud_r_secret_1234","token":false})",
                 "invalid args for command save_token: token must be a string"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ludrix
