// The page's bridge, backend side: the calls the page's trayBridge.invoke()
// posts, their answers and the events sent to its listeners, over the
// transport each desktop backend supplies (platform/page_transport.h). The
// page side is web/bridge.js.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.h"
#include "platform/page_transport.h"
#include "shell/bridge_message.h"
#include "shell/commands.h"

namespace ludrix {

// Replies from this size on are kept by the page under their generation (a
// whole snapshot of a large workspace), and answered "again" when the page
// already holds that generation; smaller ones cost little to send twice.
inline constexpr std::size_t kKeepReplyFrom = 256 * 1024;

// The bridge's own answer to a call it cannot read.
inline constexpr std::string_view kBadCallMessage = "The bridge could not read this call.";
// The page's functions and the text for a reply that cannot travel, which
// the page spells too (app_config.h).
using config::kDispatchFunction;
using config::kSettleFunction;
using config::kUnreadableReplyMessage;

class PageBridge {
 public:
  // Runs one call; `reply` must be called exactly once, on the event-loop
  // thread. `args` is valid during the call only: it reads from the
  // bridge's parse of the call, which is wiped once this returns.
  using Invoke =
      std::function<void(std::string_view command, const CallArgs& args, CommandReply reply)>;

  // Becomes the transport's receiver until it goes. The transport must
  // outlive the bridge.
  PageBridge(PageTransport& transport, Invoke invoke);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // A text the page posted: a call, answered once through the transport.
  // Texts from any other origin, and texts that name no call to answer, are
  // dropped.
  void receive(std::string_view text);

  // Calls the page's listeners of `event` with the JSON payload.
  void emit(std::string_view event, std::string_view json_payload);

  // Runs after each large reply has gone to the transport (the read that
  // made it has freed its megabytes by then).
  void set_after_large_reply(std::function<void()> after);

  // For the tests that look for a token left behind: the reader whose
  // buffers every call is parsed into.
  const BridgeReader& reader() const { return reader_; }

 private:
  void settle(const std::string& id, std::uint64_t held, CommandOutcome outcome);

  PageTransport& transport_;
  Invoke invoke_;
  BridgeReader reader_;
  std::function<void()> after_large_reply_;
  // Replies that come back after the bridge is gone are dropped.
  std::shared_ptr<PageBridge*> alive_;
};

}  // namespace ludrix
