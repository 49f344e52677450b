// The system keychain as the token store needs it: one generic password item
// addressed by (service, account). Each backend implements it
// (make_system_secret_store, backend.h); the tests use an in-memory one
// (tests/support/).
#pragma once

#include "common/secret_string.h"

namespace ludrix {

enum class SecretStatus {
  ok,
  not_found,    // the keychain answered: there is no such item
  locked,       // the item is there, but its keychain stayed locked
  unavailable,  // no usable keychain (no secret service, no session bus)
  failed,       // any other failure (refused, not text)
};

// Whether a call may unlock a locked keychain. Unlocking raises the system's
// password prompt, and the call waits until the user answers it.
enum class Unlock {
  never,  // a locked item answers `locked` at once, with no prompt
  ask,    // prompt; still locked afterwards (the user refused) answers `locked`
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Opens the store for the item; false when no keychain is usable.
  virtual bool open() = 0;
  virtual SecretStatus find(SecretString& out, Unlock unlock) = 0;
  virtual SecretStatus store(const SecretString& secret, Unlock unlock) = 0;
  virtual SecretStatus erase(Unlock unlock) = 0;
};

}  // namespace ludrix
