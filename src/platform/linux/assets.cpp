#include "assets.h"

#include <brotli/decode.h>

namespace ludrix::platform {

std::span<const EmbeddedAsset> web_assets() { return {kWebAssets, kWebAssetsCount}; }

std::optional<ServedAsset> load_web_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : web_assets()) {
    if (path != asset.path) continue;
    ServedAsset out{asset.mime, std::string(asset.original_size, '\0')};
    size_t size = out.body.size();
    // Decoding into a buffer of exactly the recorded size also rejects an
    // entry that would grow past it.
    if (BrotliDecoderDecompress(asset.size, asset.data, &size,
                                reinterpret_cast<uint8_t*>(out.body.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::span<const unsigned char> icon_bytes(std::string_view name) {
  const std::string path = "/" + std::string(name);
  for (std::size_t i = 0; i < kIconAssetsCount; ++i)
    if (path == kIconAssets[i].path) return {kIconAssets[i].data, kIconAssets[i].size};
  return {};
}

}  // namespace ludrix::platform
