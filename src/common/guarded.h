// A value behind its own mutex, held only for a short copy or update.
//
// A holder that throws while updating leaves the value "unusable": later
// callers are told so and skip the step that needed it, instead of reading a
// half-written value.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace ludrix {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A copy of the value; nothing when the value is unusable.
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    return value_;
  }

  // Replaces the value; false when the value is unusable (left unchanged).
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    value_ = std::move(value);
    return true;
  }

  // Runs fn(T&) under the lock; false when unusable (fn not run). An
  // exception from fn marks the value unusable and propagates.
  template <class F>
  bool update(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      std::forward<F>(fn)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  bool usable() const {
    std::lock_guard lock(mutex_);
    return !poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace ludrix
