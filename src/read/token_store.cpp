// The token's keychain item. Every call opens the item afresh; nothing is
// cached between operations, so a token removed elsewhere is gone at once.
#include "read/token_store.h"

#include "common/text.h"

namespace ludrix {

bool UnlockPrompts::claim(KeychainUse use) {
  std::lock_guard lock(mutex_);
  if (use == KeychainUse::look_only || prompting_) return false;
  if (use == KeychainUse::unattended && refused_) return false;
  prompting_ = true;
  return true;
}

void UnlockPrompts::settle(bool claimed, SecretStatus outcome) {
  std::lock_guard lock(mutex_);
  if (claimed) prompting_ = false;
  // Still locked after a prompt: the user said no. Found open (unlocked
  // here, or by the user elsewhere): prompts may come again when needed.
  if (claimed && outcome == SecretStatus::locked) refused_ = true;
  if (outcome == SecretStatus::ok) refused_ = false;
}

namespace {

// One keychain call under the prompt rules.
template <typename Call>
SecretStatus with_prompts(UnlockPrompts& prompts, KeychainUse use, Call call) {
  const bool claimed = prompts.claim(use);
  SecretStatus status = SecretStatus::failed;
  try {
    status = call(claimed ? Unlock::ask : Unlock::never);
  } catch (...) {
    prompts.settle(claimed, SecretStatus::failed);
    throw;
  }
  prompts.settle(claimed, status);
  return status;
}

}  // namespace

TokenRead TokenStore::read(KeychainUse use) const {
  if (!store_.open()) return {};
  SecretString raw;
  const SecretStatus status =
      with_prompts(prompts_, use, [&](Unlock unlock) { return store_.find(raw, unlock); });
  if (status == SecretStatus::locked) return {.token = std::nullopt, .locked = true};
  if (status != SecretStatus::ok) return {};
  // A secret that is not text cannot be a token.
  if (!is_valid_utf8(raw.view())) return {};
  std::string_view token = trim_space(raw.view());
  if (token.empty()) return {};
  return {.token = SecretString(token)};
}

bool TokenStore::open() const { return store_.open(); }

FailureMessage TokenStore::save(const SecretString& token, KeychainUse use) const {
  if (!store_.open()) return std::string(kNoKeychainMessage);
  switch (with_prompts(prompts_, use, [&](Unlock unlock) { return store_.store(token, unlock); })) {
    case SecretStatus::ok:
      return std::nullopt;
    case SecretStatus::locked:
      return std::string(kSaveLockedMessage);
    default:
      return std::string(kSaveFailedMessage);
  }
}

FailureMessage TokenStore::remove(KeychainUse use) const {
  if (!store_.open()) return std::string(kNoKeychainMessage);
  switch (with_prompts(prompts_, use, [&](Unlock unlock) { return store_.erase(unlock); })) {
    case SecretStatus::ok:
    case SecretStatus::not_found:  // nothing to remove is what was asked for
      return std::nullopt;
    case SecretStatus::locked:
      return std::string(kRemoveLockedMessage);
    default:
      return std::string(kRemoveFailedMessage);
  }
}

}  // namespace ludrix
