// Files compiled into the binary: the page (Brotli-compressed, served from the
// app's own URI scheme) and the icons (stored as they are). No toolkit
// headers here, so the tests can check the tables directly.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ludrix::platform {

struct EmbeddedAsset {
  const char* path;  // "/index.html"
  const char* mime;
  const unsigned char* data;
  std::size_t size;           // stored bytes
  std::size_t original_size;  // bytes once decompressed
};

// Generated at build time by ludrix_embed_assets.
extern const EmbeddedAsset kWebAssets[];
extern const std::size_t kWebAssetsCount;
extern const EmbeddedAsset kIconAssets[];
extern const std::size_t kIconAssetsCount;

std::span<const EmbeddedAsset> web_assets();

struct ServedAsset {
  std::string mime;
  std::string body;
};

// A page asset by URL path ("/styles.css"; "/" means "/index.html"),
// decompressed; nothing for an unknown path or a damaged entry.
std::optional<ServedAsset> load_web_asset(std::string_view path);

// An icon's bytes by file name ("icon.png"); empty when not embedded.
std::span<const unsigned char> icon_bytes(std::string_view name);

}  // namespace ludrix::platform
