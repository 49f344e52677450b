#include "shell/own_origin.h"

#include "app_config.h"

namespace ludrix {

bool is_own_origin(std::string_view uri) {
  constexpr std::string_view origin = config::kAssetOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace ludrix
