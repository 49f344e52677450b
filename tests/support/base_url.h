// The service address the client takes from its environment variable, set
// for a test (or one step of it) and put back as it was afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "app_config.h"

namespace ludrix {

class BaseUrlOverride {
 public:
  // Keeps what the variable holds now, to put back at the end.
  BaseUrlOverride() {
    if (const char* old = std::getenv(name().c_str())) saved_ = old;
  }
  // ... and sets it to `origin` (nothing: unset) until then.
  explicit BaseUrlOverride(const std::optional<std::string>& origin) : BaseUrlOverride() {
    set(origin);
  }
  ~BaseUrlOverride() { set(saved_); }
  BaseUrlOverride(const BaseUrlOverride&) = delete;
  BaseUrlOverride& operator=(const BaseUrlOverride&) = delete;

  void set(const std::optional<std::string>& origin) const {
    if (origin) {
      setenv(name().c_str(), origin->c_str(), 1);
    } else {
      unsetenv(name().c_str());
    }
  }

 private:
  static const std::string& name() {
    static const std::string kName(config::kBaseUrlEnv);
    return kName;
  }

  std::optional<std::string> saved_;
};

}  // namespace ludrix
