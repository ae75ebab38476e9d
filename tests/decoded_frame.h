// Decoding a text with the decoder of record while catching what it writes to
// standard error, for the decoder suites that check their failure lines.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "frame/frame_decoder.h"

namespace handcast_test {

struct Decoded {
  bool ok = false;
  RokokoFrame frame;
  std::string stderrText;
};

inline Decoded Decode(const std::string& text) {
  Decoded result;
  testing::internal::CaptureStderr();
  result.ok = DecodeFrame(text, result.frame);
  result.stderrText = testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace handcast_test
