// The page's files, embedded in the tool at build time from tools/hand_view/web/
// (the generated web_assets.cpp). Read-only data; use from any thread.
#pragma once

#include <cstddef>

namespace handcast::desk {

struct WebAsset {
  const char* path;  // as requested, e.g. "/hand_view.js"
  const char* contentType;
  const unsigned char* data;
  std::size_t size;
};

extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

}  // namespace handcast::desk
