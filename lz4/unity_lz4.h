// The C functions of our lz4 library (lz4.dll / lz4.so), the external
// decompression library the plug-in loads at run time by file name. The
// names and call contracts of the first two are the ones Rokoko integrations
// expect of an lz4 library, so a user may drop this library beside any of
// them; the third is our own, and optional for the plug-in.
//
// The data is one LZ4 frame (magic bytes 04 22 4D 18), as the live stream's
// sender writes one per datagram. Anything that is not exactly one complete,
// valid frame is refused: skippable frames, the legacy format, truncated
// frames, trailing bytes, frames that need a dictionary.
//
// All three are reentrant and may be called from any thread. The library
// keeps one decoder state between calls, which a call takes when no other
// holds it (else it makes one of its own) and resets before use, so that no
// call sees another's; it is freed when the library is unloaded.
#pragma once

#include <cstdint>

#include "platform/export.h"

// FIXED: stream. The lz4.dll of Rokoko's Unity plug-in exports these two
// names, and the plug-in looks up either library by them.

// The decompressed size of the frame in `source[0, sourceLength)`, or 0 when
// it is not one complete LZ4 frame. A frame whose header carries its content
// size is checked for structure (header checksum, block sizes, end mark,
// nothing after it) and that size is returned without decompressing; a frame
// without it is decompressed into a bounded scratch buffer to count its bytes,
// stopping as soon as the count passes 10485760 bytes and returning that
// larger count, so that a caller holding to that limit refuses the frame
// without anything large ever being allocated here. A declared size beyond
// the range of the result type also gives 0.
HANDCAST_C_EXPORT int32_t Unity_LZ4_uncompressSize(const uint8_t* source, int32_t sourceLength);

// Decompresses the frame in `source[0, sourceLength)` into
// `destination[0, destinationSize)`. 0 only when the frame is valid and
// decompresses to exactly `destinationSize` bytes (the caller learns no other
// length, so a shorter result would leave it with bytes that are not the
// payload); any other value is a failure, and the buffer's content is then
// unspecified.
HANDCAST_C_EXPORT int32_t Unity_LZ4_decompress(const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                                               int32_t destinationSize);

// Our own addition, which a foreign lz4 library lacks (the plug-in then does
// with the two functions above): Unity_LZ4_uncompressSize with the caller's
// limit on counting. A frame that declares its content size gives that size,
// exactly as there, whatever `limit` is. One that does not is counted only
// until the count passes `limit` (at most 10485760, which any larger limit
// or one of 0 or less stands for), and that larger count is returned, so a
// caller that refuses payloads above a few megabytes stops decompressing one
// at its own limit rather than at ten megabytes. 0 when the data is not one
// complete LZ4 frame.
HANDCAST_C_EXPORT int32_t Handcast_LZ4_uncompressSizeWithin(const uint8_t* source, int32_t sourceLength, int32_t limit);
