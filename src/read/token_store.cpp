// The token's keychain item. Every call opens the item afresh; nothing is
// cached between operations, so a token removed elsewhere is gone at once.
#include "read/token_store.h"

#include "common/text.h"

namespace ludrix {

std::optional<SecretString> TokenStore::read() const {
  if (!store_.open()) return std::nullopt;
  SecretString raw;
  if (store_.find(raw) != SecretStatus::ok) return std::nullopt;
  // A secret that is not text cannot be a token.
  if (!is_valid_utf8(raw.view())) return std::nullopt;
  std::string_view token = trim_space(raw.view());
  if (token.empty()) return std::nullopt;
  return SecretString(token);
}

bool TokenStore::open() const { return store_.open(); }

FailureMessage TokenStore::save(const SecretString& token) const {
  if (!store_.open()) return std::string(kNoKeychainMessage);
  if (store_.store(token) != SecretStatus::ok) return std::string(kSaveFailedMessage);
  return std::nullopt;
}

FailureMessage TokenStore::remove() const {
  if (!store_.open()) return std::string(kNoKeychainMessage);
  switch (store_.erase()) {
    case SecretStatus::ok:
    case SecretStatus::not_found:  // nothing to remove is what was asked for
      return std::nullopt;
    default:
      return std::string(kRemoveFailedMessage);
  }
}

}  // namespace ludrix
