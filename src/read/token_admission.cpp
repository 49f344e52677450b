// Admission of a pasted token. The cheap refusals come first, before the
// keychain or the network is touched; a token the service refuses is taken
// back out so that no unusable token stays stored.
#include "read/token_admission.h"

#include <string>

#include "app_config.h"
#include "common/secret_string.h"
#include "common/text.h"
#include "read/token_store.h"

namespace ludrix {

std::variant<Snapshot, std::string> admit_token(std::string_view pasted, const ReadEnv& env) {
  const std::string_view trimmed = trim_space(pasted);
  if (trimmed.empty()) return std::string(kPasteTokenMessage);
  if (trimmed.size() >= config::kWriteTokenPrefix.size() &&
      trimmed.starts_with(config::kWriteTokenPrefix))
    return std::string(kWriteTokenMessage);

  if (!env.tokens.open()) return std::string(kNoKeychainMessage);
  // Connect is the user's own doing: saving may ask to unlock the keyring.
  // That one prompt is all it gets; the proving read and taking a refused
  // token back out find the keyring as the save left it.
  if (auto failure = env.tokens.save(SecretString(trimmed), KeychainUse::user_action))
    return std::move(*failure);

  ReadEnv proving = env;
  proving.keychain_use = KeychainUse::look_only;
  Snapshot snapshot = read_workspace(proving);
  if (snapshot.error == ErrorKind::unauthorized) {
    (void)env.tokens.remove(KeychainUse::look_only);
    return std::string(kRejectedTokenMessage);
  }
  if (snapshot.error == ErrorKind::forbidden) {
    (void)env.tokens.remove(KeychainUse::look_only);
    return std::string(kNoReadScopeMessage);
  }
  return snapshot;
}

}  // namespace ludrix
