// Feeds arbitrary bytes to both functions of our lz4 library and holds them
// to liblz4's own reading of the same bytes (LZ4F_decompress, checksums
// checked): the input is one LZ4 frame exactly when liblz4 decodes it from
// its magic number to its last byte, needing no dictionary. Then the size
// function must give that frame's length and the decompress function must
// reproduce liblz4's bytes into a buffer of exactly that size, and refuse a
// buffer one byte shorter or longer. Otherwise no buffer may be accepted.
//
// Output buffers are sized from the size function but capped, so a frame
// that claims gigabytes costs nothing; frames that really expand past the
// cap are only checked for refusing a buffer smaller than they need.
#include <lz4frame.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "lz4/unity_lz4.h"

namespace {

constexpr std::size_t kOutputCap = 1 << 20;
constexpr std::uint32_t kFrameMagic = 0x184D2204;

void Require(bool condition, const char* what) {
  if (condition) return;
  // Standard output: the fuzz runs close standard error (scripts/fuzz.sh).
  std::printf("lz4_library_fuzzer: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

struct Reference {
  bool oneFrame = false;  // liblz4 read exactly one frame, nothing after it
  bool overflow = false;  // it produced more than kOutputCap bytes (and was stopped)
  std::vector<std::uint8_t> bytes;
};

Reference ReadWithLiblz4(const std::uint8_t* data, std::size_t size) {
  Reference reference;
  if (size < 4) return reference;
  const std::uint32_t magic = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                              static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  // liblz4 also reads skippable frames; they carry no content.
  if (magic != kFrameMagic) return reference;

  LZ4F_dctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) return reference;
  LZ4F_frameInfo_t info;
  std::memset(&info, 0, sizeof(info));
  std::size_t consumed = size;
  bool ok = !LZ4F_isError(LZ4F_getFrameInfo(context, &info, data, &consumed)) && info.dictID == 0;
  std::vector<std::uint8_t> chunk(64 * 1024);
  while (ok) {
    std::size_t inSize = size - consumed;
    std::size_t outSize = chunk.size();
    const std::size_t hint = LZ4F_decompress(context, chunk.data(), &outSize, data + consumed, &inSize, nullptr);
    if (LZ4F_isError(hint)) {
      ok = false;
      break;
    }
    consumed += inSize;
    if (reference.bytes.size() + outSize > kOutputCap) {
      reference.overflow = true;
      break;
    }
    reference.bytes.insert(reference.bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(outSize));
    if (hint == 0) break;
    if (inSize == 0 && outSize == 0) ok = false;  // cut short
  }
  LZ4F_freeDecompressionContext(context);
  reference.oneFrame = ok && !reference.overflow && consumed == size;
  return reference;
}

// Unity_LZ4_decompress into a fresh buffer of `capacity` bytes, kept in `out`.
std::int32_t DecompressInto(const std::uint8_t* data, std::int32_t size, std::size_t capacity,
                            std::vector<std::uint8_t>& out) {
  out.assign(capacity, 0xA5);
  return Unity_LZ4_decompress(data, size, out.data(), static_cast<std::int32_t>(capacity));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
  const std::int32_t length = static_cast<std::int32_t>(size);
  const std::int32_t reported = Unity_LZ4_uncompressSize(data, length);
  Require(reported >= 0, "the size function reported a negative size");
  const std::size_t claimed = static_cast<std::size_t>(reported);

  const Reference reference = ReadWithLiblz4(data, size);
  std::vector<std::uint8_t> out;

  if (reference.oneFrame) {
    const std::size_t real = reference.bytes.size();
    Require(claimed == real, "the size function disagrees with liblz4 about a valid frame");
    if (real == 0) return 0;
    Require(DecompressInto(data, length, real, out) == 0, "a valid frame was refused");
    Require(out == reference.bytes, "a valid frame decompressed to other bytes than liblz4's");
    if (real > 1) Require(DecompressInto(data, length, real - 1, out) != 0, "a buffer too short was accepted");
    Require(DecompressInto(data, length, real + 1, out) != 0, "a buffer too long was accepted");
    return 0;
  }

  // Not one frame, or one that expands past the cap: no buffer the size
  // function leads to may be accepted.
  if (claimed > 0) {
    const std::size_t capacity = claimed < kOutputCap ? claimed : kOutputCap;
    Require(DecompressInto(data, length, capacity, out) != 0,
            reference.overflow ? "a frame was accepted into a buffer smaller than its content"
                               : "bytes that are not one valid frame were accepted");
  }
  if (!reference.overflow) {
    Require(DecompressInto(data, length, 64, out) != 0, "bytes that are not one valid frame were accepted");
  }
  return 0;
}
