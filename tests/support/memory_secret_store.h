// The keychain in memory, for the tests and the fuzz targets, with switches
// for the keychain's failures and a lock with its unlock prompt.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace ludrix {

class MemorySecretStore final : public SecretStore {
 public:
  // How the user answers the unlock prompt.
  enum class Answer { refuse, unlock };

  bool open() override {
    std::lock_guard lock(mutex_);
    return available_;
  }
  SecretStatus find(SecretString& out, Unlock unlock) override {
    std::unique_lock lock(mutex_);
    ++finds_;
    if (!available_) return SecretStatus::unavailable;
    if (fail_reads_) return SecretStatus::failed;
    if (!secret_) return SecretStatus::not_found;
    // A locked item is found all the same; its secret only once unlocked.
    if (!open_up(lock, unlock)) return SecretStatus::locked;
    out = SecretString(*secret_);
    return SecretStatus::ok;
  }
  SecretStatus store(const SecretString& secret, Unlock unlock) override {
    std::unique_lock lock(mutex_);
    if (!available_) return SecretStatus::unavailable;
    // A new item goes into the same locked keyring: storing needs it open.
    if (!open_up(lock, unlock)) return SecretStatus::locked;
    if (fail_writes_) return SecretStatus::failed;
    secret_ = std::string(secret.view());
    return SecretStatus::ok;
  }
  SecretStatus erase(Unlock unlock) override {
    std::unique_lock lock(mutex_);
    if (!available_) return SecretStatus::unavailable;
    if (fail_writes_) return SecretStatus::failed;
    if (!secret_) return SecretStatus::not_found;
    if (!open_up(lock, unlock)) return SecretStatus::locked;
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
  // Locks (or unlocks) the keychain, as the user or an idle timeout does.
  void set_locked(bool on) {
    std::lock_guard lock(mutex_);
    locked_ = on;
  }
  bool locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
  }
  // How every later prompt is answered, at once.
  void answer_prompts(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  // Later prompts stay up until answer_held() answers them, as a prompt
  // nobody has looked at yet does.
  void hold_prompts() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void answer_held(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
      answer_ = answer;
    }
    answered_.notify_all();
  }
  // Prompts raised so far, and those up right now.
  std::size_t prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  std::size_t prompts_up() const {
    std::lock_guard lock(mutex_);
    return up_;
  }
  // Lookups of the secret so far.
  std::size_t finds() const {
    std::lock_guard lock(mutex_);
    return finds_;
  }

 private:
  // Whether the keychain is open for the call, prompting when it is locked
  // and the call allows it.
  bool open_up(std::unique_lock<std::mutex>& lock, Unlock unlock) {
    if (!locked_) return true;
    if (unlock == Unlock::never) return false;
    ++prompts_;
    ++up_;
    answered_.wait(lock, [this] { return !hold_; });
    --up_;
    if (answer_ == Answer::unlock) locked_ = false;
    return !locked_;
  }

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<std::string> secret_;
  bool available_ = true, fail_reads_ = false, fail_writes_ = false;
  bool locked_ = false, hold_ = false;
  Answer answer_ = Answer::refuse;
  std::size_t prompts_ = 0, up_ = 0, finds_ = 0;
};

}  // namespace ludrix
