#include "tools/scene/lz4_frame.h"

#include <lz4frame.h>

namespace handcast::scene {

std::vector<std::uint8_t> CompressLz4Frame(const std::string& payload) {
  LZ4F_preferences_t preferences = LZ4F_INIT_PREFERENCES;
  preferences.frameInfo.contentSize = payload.size();
  std::vector<std::uint8_t> frame(
      LZ4F_compressFrameBound(payload.size(), &preferences));
  const std::size_t written = LZ4F_compressFrame(
      frame.data(), frame.size(), payload.data(), payload.size(), &preferences);
  if (LZ4F_isError(written)) return {};
  frame.resize(written);
  return frame;
}

}  // namespace handcast::scene
