// The API token in the system keychain: read back trimmed for every
// operation, never cached, never logged, never handed to the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/secret_string.h"
#include "read/secret_store.h"

namespace ludrix {

inline constexpr std::string_view kNoKeychainMessage = "This system has no usable keychain.";
inline constexpr std::string_view kSaveFailedMessage = "Could not save the token to the keychain.";
inline constexpr std::string_view kRemoveFailedMessage = "Could not remove the token.";

// A user-facing failure message; nothing means success.
using FailureMessage = std::optional<std::string>;

class TokenStore {
 public:
  explicit TokenStore(SecretStore& store) : store_(store) {}

  // The trimmed, non-empty token; nothing on any failure.
  std::optional<SecretString> read() const;
  // Opens the item; false when no keychain is usable.
  bool open() const;
  FailureMessage save(const SecretString& token) const;
  // A missing item counts as success.
  FailureMessage remove() const;

 private:
  SecretStore& store_;
};

}  // namespace ludrix
