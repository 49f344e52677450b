// The keychain in memory, for the tests and the fuzz targets, with switches
// for the keychain's failures.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "read/secret_store.h"

namespace ludrix {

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
  void set_available(bool on) {
    std::lock_guard lock(mutex_);
    available_ = on;
  }
  void set_fail_reads(bool on) {
    std::lock_guard lock(mutex_);
    fail_reads_ = on;
  }
  void set_fail_writes(bool on) {
    std::lock_guard lock(mutex_);
    fail_writes_ = on;
  }
  void put(std::optional<std::string> raw) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(raw);
  }
  std::optional<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return secret_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> secret_;
  bool available_ = true, fail_reads_ = false, fail_writes_ = false;
};

}  // namespace ludrix
