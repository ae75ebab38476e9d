// The page's files, embedded in the tool at build time from tools/host/web/
// (the generated web_assets.cpp). Read-only data; use from any thread.
#pragma once

#include <cstddef>

namespace handcast::host {

struct WebAsset {
  const char* path;  // as requested, e.g. "/hand_view.js"
  const char* contentType;
  const unsigned char* data;
  std::size_t size;
};

extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

}  // namespace handcast::host
