// The system keychain as the token store needs it: one generic password item
// addressed by (service, account). One implementation per platform lives
// under src/platform/; MemorySecretStore serves the tests.
#pragma once

#include <mutex>
#include <optional>
#include <string>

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

// In-memory stand-in for the tests, with switches for the keychain's failures.
class MemorySecretStore final : public SecretStore {
 public:
  bool open() override {
    std::lock_guard lock(mutex_);
    return available_;
  }
  SecretStatus find(SecretString& out) override {
    std::lock_guard lock(mutex_);
    if (!available_) return SecretStatus::unavailable;
    if (fail_reads_) return SecretStatus::failed;
    if (!secret_) return SecretStatus::not_found;
    out = SecretString(*secret_);
    return SecretStatus::ok;
  }
  SecretStatus store(const SecretString& secret) override {
    std::lock_guard lock(mutex_);
    if (!available_) return SecretStatus::unavailable;
    if (fail_writes_) return SecretStatus::failed;
    secret_ = std::string(secret.view());
    return SecretStatus::ok;
  }
  SecretStatus erase() override {
    std::lock_guard lock(mutex_);
    if (!available_) return SecretStatus::unavailable;
    if (fail_writes_) return SecretStatus::failed;
    if (!secret_) return SecretStatus::not_found;
    secret_.reset();
    return SecretStatus::ok;
  }

  // Test switches and inspection.
  void set_available(bool on) { std::lock_guard lock(mutex_); available_ = on; }
  void set_fail_reads(bool on) { std::lock_guard lock(mutex_); fail_reads_ = on; }
  void set_fail_writes(bool on) { std::lock_guard lock(mutex_); fail_writes_ = on; }
  void put(std::optional<std::string> raw) { std::lock_guard lock(mutex_); secret_ = std::move(raw); }
  std::optional<std::string> raw() const { std::lock_guard lock(mutex_); return secret_; }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> secret_;
  bool available_ = true, fail_reads_ = false, fail_writes_ = false;
};

}  // namespace ludrix
