// The bridge in a real web view (inside scripts/desktop-env.sh) passing many
// large payloads to the page: the program's own anonymous memory must not
// keep a copy of each one. A tray app reads every five minutes for weeks, so
// a payload kept per call is a leak that never stops growing.
//
// A leak check, not a timing: the numbers compared are bytes of memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/web_view_fixture.h"

namespace ludrix::platform {
namespace {

// About one snapshot of a real workspace, as JSON text.
constexpr std::size_t kPayloadBytes = 160 * 1024;
constexpr int kCalls = 1500;
// Keeping each payload would cost kCalls × 160 KB ≈ 234 MiB; a sixth of that
// leaves room for allocator and engine noise and still catches the leak.
constexpr long kAllowedGrowthKiB = 40 * 1024;
// Calls in flight at most, so the measure is not of a queue waiting for the page.
constexpr int kBatch = 20;

// Anonymous memory of this process in KiB (heap, mmapped buffers), from the
// kernel's own accounting.
long anonymous_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long kib = -1;
    if (fields >> key >> kib && key == "Anonymous:") return kib;
  }
  return -1;
}

// Returns freed heap pages first, so the figure is what is still held.
long settled_anonymous_kib() {
  malloc_trim(0);
  return anonymous_kib();
}

class BridgeMemoryTest : public WebViewTest<BridgeMemoryTest> {
 public:
  static constexpr const char* kAppId = "app.ludrix.tray.bridgememorytest";

  // The page's own first read gets an empty snapshot; every test call the
  // large payload.
  static void answer(std::string_view command, const CallArgs&, CommandReply reply) {
    if (command == "load_snapshot") return reply({true, kEmptySnapshot});
    ++answered_;
    reply({true, payload_});
  }

 protected:
  // `count` events, each with the payload, waiting for the page every batch.
  static void emit_events(int count) {
    for (int i = 0; i < count; ++i) {
      bridge_->emit("ludrix://soak", payload_);
      if (i % kBatch == kBatch - 1) {
        ASSERT_EQ(run_js("return String(window.__soakEvents);"), std::to_string(i + 1 + emitted_));
      }
    }
    emitted_ += count;
  }

  // `count` calls from the page, each settled with the payload.
  static void settle_calls(int count) {
    answered_ = 0;
    const std::string body =
        "let n = 0; for (let i = 0; i < " + std::to_string(count) +
        "; i++) { const v = await trayBridge.invoke('big'); if (v.length === " +
        std::to_string(kPayloadBytes) + ") n++; } return String(n);";
    ASSERT_EQ(run_js(body.c_str(), std::chrono::minutes(3)), std::to_string(count));
    ASSERT_EQ(answered_, count);
  }

  // After the first 100 `calls`, in which the engine's own buffers reach
  // their working size, kCalls more must not grow the anonymous memory by
  // kAllowedGrowthKiB or more.
  static void expect_flat_memory(const char* what, void (*calls)(int)) {
    ASSERT_NO_FATAL_FAILURE(calls(100));
    const long before = settled_anonymous_kib();
    ASSERT_GT(before, 0) << "no Anonymous line in /proc/self/smaps_rollup";
    ASSERT_NO_FATAL_FAILURE(calls(kCalls));
    const long after = settled_anonymous_kib();
    RecordProperty("anonymous_kib_before", static_cast<int>(before));
    RecordProperty("anonymous_kib_after", static_cast<int>(after));
    std::printf("%s: anonymous memory %ld KiB -> %ld KiB after %d calls of %zu bytes\n", what,
                before, after, kCalls, kPayloadBytes);
    EXPECT_LT(after - before, kAllowedGrowthKiB);
  }

  static inline const std::string payload_ = "\"" + std::string(kPayloadBytes, 'm') + "\"";
  static inline int answered_ = 0;
  static inline int emitted_ = 0;
};

TEST_F(BridgeMemoryTest, EventsDoNotKeepTheirPayloads) {
  ASSERT_EQ(run_js("window.__soakEvents = 0;"
                   "trayBridge.listen('ludrix://soak', (e) => { if (e.payload.length > 0) "
                   "window.__soakEvents++; });"
                   "return 'ok';"),
            "ok");
  expect_flat_memory("events", emit_events);
}

TEST_F(BridgeMemoryTest, RepliesDoNotKeepTheirPayloads) {
  expect_flat_memory("replies", settle_calls);
}

}  // namespace
}  // namespace ludrix::platform
