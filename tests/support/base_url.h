// The service address the client takes from its environment variable, set
// for a test (or one step of it) and put back as it was afterwards.
#pragma once

#include <optional>
#include <string>

#include "app_config.h"
#include "support/scoped_env.h"

namespace ludrix {

class BaseUrlOverride : public ScopedEnv {
 public:
  // Keeps what the variable holds now, to put back at the end.
  BaseUrlOverride() : ScopedEnv(std::string(config::kBaseUrlEnv)) {}
  // ... and sets it to `origin` (nothing: unset) until then.
  explicit BaseUrlOverride(const std::optional<std::string>& origin)
      : ScopedEnv(std::string(config::kBaseUrlEnv), origin) {}
};

}  // namespace ludrix
