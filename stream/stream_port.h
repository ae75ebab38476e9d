// The UDP port that Rokoko Studio's live stream arrives on: the one the
// receiver binds, the stream sender's default target and the benchmarks'.
// Header only, so that the desk tools can name it without linking the
// receiver.
#pragma once

#include <cstdint>

// FIXED: stream. Rokoko Studio's custom live stream is sent to this port.
constexpr std::int32_t kStreamPort = 14043;
