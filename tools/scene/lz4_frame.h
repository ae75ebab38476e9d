// LZ4 frame compression of one live-stream payload, as Rokoko Studio sends
// it when compression is on: the LZ4 frame format (magic 04 22 4D 18) with
// the content size recorded in the frame header, so that a receiver can size
// its buffer before it decompresses.
//
// Thread contract: a pure function; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace handcast::scene {

// The whole LZ4 frame for `payload`; empty only if liblz4 reports an error
// (which it does not for inputs that fit in memory). An empty payload has no
// size to record, and its frame carries none.
std::vector<std::uint8_t> CompressLz4Frame(const std::string& payload);

// The same frame without the content size in its header, as other LZ4
// writers make it: a receiver learns the size only by decompressing.
std::vector<std::uint8_t> CompressLz4FrameWithoutSize(const std::string& payload);

}  // namespace handcast::scene
