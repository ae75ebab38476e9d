/*
 * Wraps liblz4's one-shot frame call in one helper, whose flag decides whether the header declares
 * the payload's size.
 */
#include "tools/scene/lz4_frame.h"

#include <lz4frame.h>

namespace handcast::scene {

namespace {

std::vector<std::uint8_t> Compress(const std::string& payload, bool declareSize) {
  LZ4F_preferences_t preferences = LZ4F_INIT_PREFERENCES;
  preferences.frameInfo.contentSize = declareSize ? payload.size() : 0;
  std::vector<std::uint8_t> frame(LZ4F_compressFrameBound(payload.size(), &preferences));
  const std::size_t written =
      LZ4F_compressFrame(frame.data(), frame.size(), payload.data(), payload.size(), &preferences);
  // liblz4 returns errors as huge size_t codes, so this test must precede resize, which would
  // otherwise take the code as a length.
  if (LZ4F_isError(written)) return {};
  frame.resize(written);
  return frame;
}

}  // namespace

std::vector<std::uint8_t> CompressLz4Frame(const std::string& payload) { return Compress(payload, true); }

std::vector<std::uint8_t> CompressLz4FrameWithoutSize(const std::string& payload) { return Compress(payload, false); }

}  // namespace handcast::scene
