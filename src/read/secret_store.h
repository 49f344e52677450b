// The system keychain as the token store needs it: one generic password item
// addressed by (service, account). One implementation per platform lives
// under src/platform/; the tests use an in-memory one (tests/support/).
#pragma once

#include "common/secret_string.h"

namespace ludrix {

enum class SecretStatus {
  ok,
  not_found,    // the keychain answered: there is no such item
  unavailable,  // no usable keychain (no secret service, no session bus)
  failed,       // any other failure (locked, refused, not text)
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Opens the store for the item; false when no keychain is usable.
  virtual bool open() = 0;
  virtual SecretStatus find(SecretString& out) = 0;
  virtual SecretStatus store(const SecretString& secret) = 0;
  virtual SecretStatus erase() = 0;
};

}  // namespace ludrix
