// The five commands the page calls over the bridge, with the bridge's own
// checks of names and argument types.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "flags/flag_notify.h"
#include "platform/event_loop.h"
#include "read/api_client.h"
#include "read/token_store.h"
#include "shell/app_state.h"
#include "shell/blocking_pool.h"
#include "shell/bridge_message.h"

namespace ludrix {

struct CommandOutcome {
  bool ok = false;
  std::string value;  // ok: the result as JSON text; otherwise the rejection message
  // Non-zero only when `value` is the last snapshot written whole (see
  // LastSnapshot): every answer of the same generation is the very same
  // text, which the bridge need not hand the page a second time.
  std::uint64_t generation = 0;
};
using CommandReply = std::function<void(CommandOutcome)>;

struct CommandDeps {
  AppState& state;
  const TokenStore& tokens;
  Notifier& notifier;
  BlockingPool& pool;
  UiThread& ui;
  ClientLimits limits{};
};

class Commands {
 public:
  explicit Commands(CommandDeps deps) : deps_(deps) {}

  // Called on the event-loop thread with the command name and its arguments
  // as the bridge parsed them; what a command keeps of them is taken before
  // this returns. `reply` runs exactly once, on the event-loop thread.
  void invoke(std::string_view command, const CallArgs& args, CommandReply reply);

 private:
  CommandDeps deps_;
};

}  // namespace ludrix
