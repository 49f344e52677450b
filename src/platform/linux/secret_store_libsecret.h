// The keychain item on the Secret Service (gnome-keyring, KeePassXC, ...),
// found by the attributes service and account alone.
#pragma once

#include <memory>
#include <string>

#include "platform/secret_store.h"

namespace ludrix::platform {

// The item (service, account). The program uses the packaged values; tests
// pass their own so they never touch a real token.
std::unique_ptr<SecretStore> make_libsecret_store(std::string service, std::string account);

}  // namespace ludrix::platform
