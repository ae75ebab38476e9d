// For the decoder suites: DecodeFrame with what it wrote to standard error
// captured beside its result, so that a case can check the line a refused
// document leaves. Test thread only (GoogleTest's capture is process-wide).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "frame/frame_decoder.h"

namespace handcast_test {

struct Decoded {
  bool ok = false;
  RokokoFrame frame;
  std::string stderrText;
};

inline Decoded Decode(const std::string& text) {
  Decoded result;
  ::testing::internal::CaptureStderr();
  result.ok = DecodeFrame(text, result.frame);
  result.stderrText = ::testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace handcast_test
