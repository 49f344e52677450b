// Where the pasted token goes on its way from the page to the keychain, and
// that it leaves no copy behind: a save_token call is posted to the bridge
// as the page posts it, and afterwards every buffer the bridge reaches is
// searched for the token, and so is every heap block freed meanwhile (this
// program's operator new and delete watch them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.h"
#include "platform/secret_store.h"
#include "read/token_store.h"
#include "shell/app_state.h"
#include "shell/blocking_pool.h"
#include "shell/bridge_message.h"
#include "shell/commands.h"
#include "shell/page_bridge.h"
#include "support/base_url.h"
#include "support/fakes.h"

// --- Watching the heap -------------------------------------------------------
//
// Every block carries its size in front of it, so that a block is searched
// exactly as far as it was asked for when it is freed: the rest of the
// allocator's chunk may hold anything from an earlier use.
namespace {

constexpr std::size_t kHeader = 2 * alignof(std::max_align_t);

// What the watch looks for; a fixed array, so that the watch itself never
// allocates a copy of the token.
char watched[256];
std::size_t watched_size = 0;
std::atomic<bool> watching{false};
std::atomic<int> freed_holding{0};

void search_freed(const void* block, std::size_t size) {
  if (!watching.load() || watched_size == 0 || size < watched_size) return;
  const char* begin = static_cast<const char*>(block);
  if (std::search(begin, begin + size, watched, watched + watched_size) != begin + size)
    ++freed_holding;
}

void* take(std::size_t size, std::size_t align) {
  const std::size_t front = std::max(kHeader, align);
  void* base = align <= alignof(std::max_align_t)
                   ? std::malloc(front + size)
                   : std::aligned_alloc(align, (front + size + align - 1) / align * align);
  if (base == nullptr) return nullptr;
  char* block = static_cast<char*>(base) + front;
  std::memcpy(block - sizeof(std::size_t), &size, sizeof size);
  return block;
}

void give_back(void* block, std::size_t align) noexcept {
  if (block == nullptr) return;
  std::size_t size = 0;
  std::memcpy(&size, static_cast<char*>(block) - sizeof size, sizeof size);
  search_freed(block, size);
  std::free(static_cast<char*>(block) - std::max(kHeader, align));
}

void* take_or_throw(std::size_t size, std::size_t align) {
  if (void* block = take(size, align)) return block;
  throw std::bad_alloc();
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

// Every form, so that no block is taken by one allocator and given back to
// another (the sanitizers bring their own).
void* operator new(std::size_t n) { return take_or_throw(n, kPlain); }
void* operator new[](std::size_t n) { return take_or_throw(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) {
  return take_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return take_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { give_back(p, kPlain); }
void operator delete[](void* p) noexcept { give_back(p, kPlain); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give_back(p, kPlain); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give_back(p, kPlain); }
void operator delete(void* p, std::size_t) noexcept { give_back(p, kPlain); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p, kPlain); }
void operator delete(void* p, std::align_val_t a) noexcept {
  give_back(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
  give_back(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  give_back(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  give_back(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
  give_back(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
  give_back(p, static_cast<std::size_t>(a));
}

namespace ludrix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Long enough that a SecretString holds it on the heap, where the watch sees
// it; no text of the program or of the replies has it by chance.
constexpr std::string_view kToken = "lud_r_7Qx2mZp9Lw4vKc8Rb3Nt6Hy1Dj5Fg0Se";

// The heap blocks freed holding `needle` between the watch's start and end.
class HeapWatch {
 public:
  explicit HeapWatch(std::string_view needle) {
    watched_size = std::min(needle.size(), sizeof watched);
    std::memcpy(watched, needle.data(), watched_size);
    freed_holding = 0;
    watching = true;
  }
  ~HeapWatch() { stop(); }
  int stop() {
    watching = false;
    return freed_holding.load();
  }
};

// The keychain, holding its one secret in place: the one copy of the token
// that is meant to stay lies outside the heap, so any heap block holding it
// is a copy the program left.
class InPlaceKeychain final : public SecretStore {
 public:
  bool open() override { return true; }
  SecretStatus find(SecretString& out, Unlock) override {
    std::lock_guard lock(mutex_);
    if (!size_) return SecretStatus::not_found;
    out = SecretString(std::string_view(secret_, *size_));
    return SecretStatus::ok;
  }
  SecretStatus store(const SecretString& secret, Unlock) override {
    std::lock_guard lock(mutex_);
    if (secret.size() > sizeof secret_) return SecretStatus::failed;
    std::memcpy(secret_, secret.view().data(), secret.size());
    size_ = secret.size();
    return SecretStatus::ok;
  }
  SecretStatus erase(Unlock) override {
    std::lock_guard lock(mutex_);
    size_.reset();
    return SecretStatus::ok;
  }
  std::optional<std::string_view> secret() {
    std::lock_guard lock(mutex_);
    if (!size_) return std::nullopt;
    return std::string_view(secret_, *size_);
  }

 private:
  std::mutex mutex_;
  char secret_[128] = {};
  std::optional<std::size_t> size_;
};

class FakeTransport final : public PageTransport {
 public:
  void call_page(std::string_view function, std::vector<PageArg> args) override {
    std::string call(function);
    for (const PageArg& arg : args) call += " " + std::string(arg.name) + "=" + arg.value;
    calls.push_back(std::move(call));
  }
  std::string page_uri() const override { return std::string(config::kAssetOrigin) + "/"; }
  void set_receiver(std::function<void(std::string_view)> r) override { receiver = std::move(r); }

  std::function<void(std::string_view)> receiver;
  std::vector<std::string> calls;
};

bool holds(std::span<const std::byte> buffer, std::string_view needle) {
  const auto* begin = reinterpret_cast<const char*>(buffer.data());
  const auto* end = begin + buffer.size();
  return std::search(begin, end, needle.begin(), needle.end()) != end;
}

// Any eight bytes of the token in a row: a copy cut short by a block or a
// vector's width still shows.
bool holds_part_of(std::span<const std::byte> buffer, std::string_view token) {
  for (std::size_t i = 0; i + 8 <= token.size(); ++i)
    if (holds(buffer, token.substr(i, 8))) return true;
  return false;
}

std::string save_token_call(std::string_view pasted) {
  return R"({"id":"9","cmd":"save_token","args":{"token":")" + std::string(pasted) + "\"}}";
}

// The desktop's parts as the commands need them; the service address is
// loopback port 1, where nothing answers, so the proving read ends offline
// and the token stays admitted.
class TokenCopies : public ::testing::Test {
 protected:
  BaseUrlOverride base_url{std::string("http://127.0.0.1:1")};
  InPlaceKeychain keychain;
  TokenStore tokens{keychain};
  AppState state;
  RecordingNotifier notifier;
  QueuedUi ui;
  FakeTransport transport;
};

TEST_F(TokenCopies, TheTokenReachesTheKeychainAndNoBufferTheBridgeReachesKeepsIt) {
  std::optional<BlockingPool> pool(std::in_place, 1);
  Commands commands{CommandDeps{state, tokens, notifier, *pool, ui}};
  PageBridge bridge(transport,
                    [&](std::string_view command, const CallArgs& args, CommandReply reply) {
                      commands.invoke(command, args, std::move(reply));
                    });

  std::string posted = save_token_call("  " + std::string(kToken) + "\\n");
  transport.receiver(posted);
  ASSERT_TRUE(ui.run_one());
  pool.reset();  // its job, and the token it held, are gone

  // Intact: the pasted text, trimmed, byte for byte.
  EXPECT_EQ(keychain.secret(), kToken);
  ASSERT_EQ(transport.calls.size(), 1u);
  EXPECT_THAT(transport.calls[0], HasSubstr("outcome=resolve"));
  EXPECT_THAT(transport.calls[0], HasSubstr(R"("error":"offline")"));
  EXPECT_THAT(transport.calls[0], Not(HasSubstr(std::string(kToken.substr(0, 8)))));

  const auto buffers = bridge.reader().buffers();
  ASSERT_EQ(buffers.size(), 2u);  // the copy of the text and the unescaped strings
  for (const auto& buffer : buffers) EXPECT_FALSE(holds_part_of(buffer, kToken));
  // The transport's own text is the transport's to wipe (the desktop's does).
  EXPECT_TRUE(holds(std::as_bytes(std::span(posted)), kToken));
}

// Texts that carry the token but never reach save_token, or reach it
// refused: each is read, refused or handled, and wiped alike.
TEST_F(TokenCopies, RefusedAndUnreadableCallsLeaveNoCopyEither) {
  BlockingPool pool(1);
  Commands commands{CommandDeps{state, tokens, notifier, pool, ui}};
  BridgeReader reader;
  const std::string token(kToken);
  const std::string calls[] = {
      save_token_call(token) + ",",                                              // not JSON
      R"({"id":"9","cmd":"save_token","args":{"token":[")" + token + R"("]}})",  // wrong type
      R"({"id":"9","cmd":"save_tokens","args":{"token":")" + token + R"("}})",   // no command
      R"({"id":"9","cmd":"save_token","args":{"token":")" + token + R"(","n":)" +
          std::string(kMaxBridgeDepth, '[') + std::string(kMaxBridgeDepth, ']') + "}}",  // deep
      R"({"id":"9","cmd":"save_token","args":{"token":"\u006c)" + token.substr(1) + R"("}})",
  };
  for (const std::string& text : calls) {
    SCOPED_TRACE(text.substr(0, 60));
    std::optional<CommandOutcome> answer;
    if (auto message = reader.read(text); message && message->command) {
      const CallArgs args = message->args;
      commands.invoke(*message->command, args, [&](CommandOutcome o) { answer = std::move(o); });
      if (!answer) {
        ASSERT_TRUE(ui.run_one());
      }
      ASSERT_TRUE(answer);
      EXPECT_THAT(answer->value, Not(HasSubstr(token.substr(0, 8))));
      reader.wipe();
      // What the command was handed reads as nothing once the call is done.
      EXPECT_EQ(args["token"].kind, CallValue::Kind::absent);
      EXPECT_THAT(message->id + *message->command, Not(HasSubstr(token.substr(0, 8))));
    }
    reader.wipe();
    for (const auto& buffer : reader.buffers()) EXPECT_FALSE(holds_part_of(buffer, kToken));
  }
}

TEST_F(TokenCopies, NoHeapBlockFreedOnTheWayHoldsTheToken) {
  std::string posted = save_token_call(kToken);
  {
    HeapWatch watch(kToken);
    {
      BlockingPool pool(1);
      Commands commands{CommandDeps{state, tokens, notifier, pool, ui}};
      PageBridge bridge(transport,
                        [&](std::string_view command, const CallArgs& args, CommandReply reply) {
                          commands.invoke(command, args, std::move(reply));
                        });
      transport.receiver(posted);
      ASSERT_TRUE(ui.run_one());
    }  // the pool's job and the bridge's buffers go here, inside the watch
    EXPECT_EQ(watch.stop(), 0) << "a heap block held the token when it was freed";
  }
  EXPECT_EQ(keychain.secret(), kToken);
}

// The watch itself sees what it is for: a copy freed unwiped.
TEST(HeapWatchItself, SeesACopyFreedUnwipedAndNotOneWipedFirst) {
  HeapWatch watch(kToken);
  {
    std::string wiped(kToken);
    secure_wipe(wiped);
  }
  EXPECT_EQ(freed_holding.load(), 0);
  {
    const std::string copy(kToken);
  }
  EXPECT_EQ(watch.stop(), 1);
}

}  // namespace
}  // namespace ludrix
