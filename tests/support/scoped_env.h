// An environment variable set for a test (or one step of it) and put back
// as it was afterwards: its earlier value, or unset when it had none.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace ludrix {

class ScopedEnv {
 public:
  // Keeps what the variable holds now, to put back at the end.
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  }
  // ... and sets it to `value` (nothing: unset) until then.
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : ScopedEnv(std::move(name)) {
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) const {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace ludrix
