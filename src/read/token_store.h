// The API token in the system keychain: read back trimmed for every
// operation, never cached, never logged, never handed to the page.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret_string.h"
#include "platform/secret_store.h"

namespace ludrix {

inline constexpr std::string_view kNoKeychainMessage = "This system has no usable keychain.";
inline constexpr std::string_view kSaveFailedMessage = "Could not save the token to the keychain.";
inline constexpr std::string_view kRemoveFailedMessage = "Could not remove the token.";
inline constexpr std::string_view kSaveLockedMessage =
    "Your keyring is locked, so the token was not saved.";
inline constexpr std::string_view kRemoveLockedMessage =
    "Your keyring is locked, so the token was not removed.";

// A user-facing failure message; nothing means success.
using FailureMessage = std::optional<std::string>;

// Why the keychain is asked, which decides whether a locked keychain may
// raise the system's unlock prompt (a dialog the call waits on until the
// user answers it).
enum class KeychainUse {
  // Something the user just did that needs the keychain (Refresh, Connect,
  // Remove token): it may prompt, even after an earlier refusal.
  user_action,
  // A read nobody asked for at that moment (the page's first read and its
  // timer, a wake): it may prompt only while the user has not refused one.
  unattended,
  // Only whether a token is stored (the start-up check, has_token): never.
  look_only,
};

// What a read of the keychain found.
struct TokenRead {
  std::optional<SecretString> token;  // the trimmed, non-empty token
  bool locked = false;                // a token is stored, but the keychain stayed locked

  bool stored() const { return token.has_value() || locked; }
};

// Who may prompt, process-wide: one prompt at a time (a call that finds
// another one's prompt up answers from the locked keychain instead of
// raising a second), and none for an unattended call once the user has
// refused one, until a call finds the keychain open again.
class UnlockPrompts {
 public:
  // Whether a call for `use` may prompt now. When it may, the prompt is its
  // own until it hands its outcome to settle().
  bool claim(KeychainUse use);
  // The outcome of a call; `claimed` is what claim() answered it.
  void settle(bool claimed, SecretStatus outcome);

 private:
  std::mutex mutex_;
  bool prompting_ = false;
  bool refused_ = false;
};

class TokenStore {
 public:
  explicit TokenStore(SecretStore& store) : store_(store) {}

  // Any keychain failure reads as no token; a locked keychain as `locked`.
  TokenRead read(KeychainUse use) const;
  // Opens the item; false when no keychain is usable.
  bool open() const;
  FailureMessage save(const SecretString& token, KeychainUse use) const;
  // A missing item counts as success.
  FailureMessage remove(KeychainUse use) const;

 private:
  SecretStore& store_;
  mutable UnlockPrompts prompts_;
};

}  // namespace ludrix
