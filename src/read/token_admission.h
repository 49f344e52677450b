// Admitting a pasted token: refuse what can be refused offline, store it,
// prove it with one full read, and take it back out when the service refuses.
#pragma once

#include <string_view>
#include <variant>

#include "read/snapshot.h"
#include "read/workspace.h"

namespace ludrix {

inline constexpr std::string_view kPasteTokenMessage = "Paste a read-scoped API token.";
inline constexpr std::string_view kWriteTokenMessage =
    "That is a write-capable token. Mint a read-only token for the tray.";
inline constexpr std::string_view kRejectedTokenMessage = "Ludrix rejected that token.";
inline constexpr std::string_view kNoReadScopeMessage =
    "That token lacks the read scope. Create one with read access and try again.";
inline constexpr std::string_view kInterruptedMessage =
    "The token check was interrupted. Try again.";

// The validation read's snapshot (not narrowed), or the refusal message.
std::variant<Snapshot, std::string> admit_token(std::string_view pasted, const ReadEnv& env);

}  // namespace ludrix
