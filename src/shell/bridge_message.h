// A call from the page as the bridge receives it: the text the page's
// invoke() posts, {"id": …, "cmd": …, "args": …, "held": …}. Read here, without the
// toolkit, so that every platform's bridge treats the page's text alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret_string.h"

namespace ludrix {

// Containers a call may nest, the call's own object included. The page's
// calls nest two deep; a deeper one is answered as unreadable.
inline constexpr int kMaxBridgeDepth = 32;

struct BridgeMessage {
  // The page's id for the call; the reply settles the promise under it.
  std::string id;
  // The command name; absent when the call carries no text `cmd` or nests too
  // deep, which the bridge settles as a rejection of its own.
  std::optional<std::string> command;
  // The `args` member as JSON text, "{}" when the call has none. save_token's
  // arguments carry the pasted token, so this is wiped when dropped.
  SecretString args_json;
  // The generation of the large reply the page holds (a whole-number
  // `held`), 0 when it holds none or the member is not such a number.
  std::uint64_t held = 0;
};

// Nothing when the text is to be dropped unanswered: it is not JSON, not an
// object, or has no text `id` to answer under. The parsed message's strings
// and the args text made from them are wiped before this returns.
std::optional<BridgeMessage> read_bridge_message(std::string_view text);

}  // namespace ludrix
