// Unity_LZ4_uncompressSize and Unity_LZ4_decompress on liblz4's frame API.
//
// liblz4 does the decoding and all of its checks (header and content
// checksums, block sizes, a content size that differs from the real output).
// What is added here is the "exactly one frame" rule, which liblz4 leaves to
// its caller since it decodes streams of frames: the magic number is checked
// before liblz4 sees the data (it would accept skippable frames), and the
// block headers are walked first, so that a frame cut short or followed by
// other bytes is refused before anything is decoded or allocated.
//
// The library keeps one decompression context between calls, reset at every
// call, with the scratch chunk for counting: a new context per call cost the
// receive thread, for every datagram, two contexts made and freed and
// liblz4's block buffers (some 130 KB for the stream's 64 KB blocks)
// allocated again. A call takes the kept context, or makes one of its own
// while another call holds it, and hands it back at its end; the kept one is
// freed when the library is unloaded or the process ends. It is not one per
// thread: a thread_local with a destructor in this library, built with
// mingw-w64, kept a process that had loaded the plug-in from ever exiting
// under Wine, and the plug-in calls from one receive thread at a time, a new
// one at each reopening of its receiver, which now finds the context the
// last one left. A context that grew for blocks larger than kLargestKeptBlock
// is freed after its call, so that one odd frame does not hold megabytes for
// the life of the process.
#include "lz4/unity_lz4.h"

#include <lz4frame.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// The plug-in refuses decompressed payloads above this size; counting a
// frame without a declared size stops once it is passed.
constexpr size_t kSizeLimit = 10485760;

// Output chunk used when counting the bytes of a frame without a declared
// size. liblz4 buffers at most one block (4 MiB) internally on top of it, so
// counting never holds more than that, however long the frame claims to be.
constexpr size_t kCountingChunk = 64 * 1024;

// liblz4 holds about three times the block size for a frame of linked
// blocks; above this block size the context is not kept.
constexpr size_t kLargestKeptBlock = 256 * 1024;

constexpr uint32_t kFrameMagic = 0x184D2204;
constexpr size_t kBlockHeaderSize = 4;
constexpr size_t kChecksumSize = 4;

uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A decoder state: a context and the counting chunk.
struct DecoderState {
  DecoderState() = default;
  DecoderState(const DecoderState&) = delete;
  DecoderState& operator=(const DecoderState&) = delete;
  ~DecoderState() { FreeContext(); }

  void FreeContext() {
    if (context != nullptr) LZ4F_freeDecompressionContext(context);
    context = nullptr;
    declaredSizeLeft = false;
  }

  // The context, made if there is none and reset otherwise; null when liblz4
  // cannot make one.
  LZ4F_dctx* Context() {
    if (context != nullptr) {
      LZ4F_resetDecompressionContext(context);
      return context;
    }
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) context = nullptr;
    return context;
  }

  LZ4F_dctx* context = nullptr;
  // liblz4 counts a declared content size down as it decodes, and neither a
  // reset nor the header of a frame that declares none sets that count
  // again: a context that read a declared size without decoding to the end
  // would fail the next frame without one at its end. Such a context is
  // replaced by a new one for that frame.
  bool declaredSizeLeft = false;
  std::vector<uint8_t> countingChunk;
};

// The kept state while no call holds it.
std::atomic<DecoderState*> keptState{nullptr};

// Frees the kept state when the library is unloaded or the process ends.
struct KeptStateRelease {
  ~KeptStateRelease() { delete keptState.exchange(nullptr); }
} keptStateRelease;

// One call's decoder state: the kept one, or while another call holds it a
// new one, handed back at the end (or freed, when another was handed back
// first). Making one may throw; the exports catch it.
class CallState {
 public:
  CallState() : state_(keptState.exchange(nullptr)) {
    if (state_ == nullptr) state_ = new DecoderState;
  }
  ~CallState() {
    DecoderState* none = nullptr;
    if (!keptState.compare_exchange_strong(none, state_)) delete state_;
  }
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;

  DecoderState& operator*() const { return *state_; }

 private:
  DecoderState* state_;
};

size_t MaxBlockSize(LZ4F_blockSizeID_t id) {
  switch (id) {
    case LZ4F_max64KB:
      return 64 * 1024;
    case LZ4F_max256KB:
      return 256 * 1024;
    case LZ4F_max1MB:
      return 1024 * 1024;
    default:
      return 4 * 1024 * 1024;
  }
}

// The most bytes that `compressedSize` bytes of LZ4 block data can decode
// to: every input byte yields at most 255 output bytes (a match length byte
// of 255 is the densest encoding), and no block decodes beyond the frame's
// block size.
size_t MaxBlockOutput(size_t compressedSize, size_t maxBlockSize) {
  constexpr size_t kMaxExpansion = 255;
  return compressedSize > maxBlockSize / kMaxExpansion ? maxBlockSize : compressedSize * kMaxExpansion;
}

// Walks the block headers behind a frame header of `headerSize` bytes: true
// when every block fits the frame's block size, the end mark and the optional
// content checksum follow, and the frame ends exactly at `length`. The block
// data itself is checked when it is decompressed. `maxContent` receives the
// most bytes the blocks can decode to, so that a declared size beyond it is
// known false before anything of that size is allocated.
bool FrameStructureIsComplete(const uint8_t* source, size_t length, size_t headerSize, const LZ4F_frameInfo_t& info,
                              size_t& maxContent) {
  const size_t maxBlockSize = MaxBlockSize(info.blockSizeID);
  const size_t blockChecksum = info.blockChecksumFlag == LZ4F_blockChecksumEnabled ? kChecksumSize : 0;
  size_t position = headerSize;
  maxContent = 0;
  for (;;) {
    if (length - position < kBlockHeaderSize) return false;
    const uint32_t blockHeader = ReadLittleEndian32(source + position);
    const size_t blockSize = blockHeader & 0x7FFFFFFFu;
    const bool uncompressed = (blockHeader & 0x80000000u) != 0;
    position += kBlockHeaderSize;
    // Only four zero bytes end the frame; with its high bit set, a zero size
    // is an empty uncompressed block, which liblz4 reads as such.
    if (blockHeader == 0) break;
    if (blockSize > maxBlockSize) return false;
    if (length - position < blockSize + blockChecksum) return false;
    position += blockSize + blockChecksum;
    maxContent += uncompressed ? blockSize : MaxBlockOutput(blockSize, maxBlockSize);
  }
  const size_t contentChecksum = info.contentChecksumFlag == LZ4F_contentChecksumEnabled ? kChecksumSize : 0;
  return length - position == contentChecksum;
}

// A frame checked as far as it can be without decoding, with the call's
// context, which has read its header and goes on from `position`. The
// context is freed when the frame is done with if it grew too large.
struct OpenedFrame {
  explicit OpenedFrame(DecoderState& decoder) : state(decoder) {}
  OpenedFrame(const OpenedFrame&) = delete;
  OpenedFrame& operator=(const OpenedFrame&) = delete;
  ~OpenedFrame() {
    if (largeBuffers) state.FreeContext();
  }

  DecoderState& state;
  LZ4F_dctx* context = nullptr;
  bool largeBuffers = false;  // set once decoding may have grown the context's buffers beyond the kept size
  LZ4F_frameInfo_t info{};
  size_t position = 0;
  size_t maxContent = 0;  // the most its blocks can decode to
};

// Opens the frame in `source[0, length)`: false unless it starts with an
// LZ4 frame's magic number, its header is valid, it needs no dictionary (none
// is ever supplied) and its blocks end exactly where the input ends.
bool OpenFrame(const uint8_t* source, int32_t sourceLength, OpenedFrame& frame) {
  if (source == nullptr || sourceLength < 4 || ReadLittleEndian32(source) != kFrameMagic) return false;
  const size_t length = static_cast<size_t>(sourceLength);
  frame.context = frame.state.Context();
  if (frame.context == nullptr) return false;
  std::memset(&frame.info, 0, sizeof(frame.info));
  size_t headerSize = length;
  if (LZ4F_isError(LZ4F_getFrameInfo(frame.context, &frame.info, source, &headerSize))) return false;
  if (frame.info.contentSize == 0 && frame.state.declaredSizeLeft) {
    frame.state.FreeContext();
    frame.context = frame.state.Context();
    if (frame.context == nullptr) return false;
    headerSize = length;
    if (LZ4F_isError(LZ4F_getFrameInfo(frame.context, &frame.info, source, &headerSize))) return false;
  }
  if (frame.info.contentSize != 0) frame.state.declaredSizeLeft = true;
  if (frame.info.dictID != 0) return false;
  if (!FrameStructureIsComplete(source, length, headerSize, frame.info, frame.maxContent)) return false;
  frame.position = headerSize;
  return true;
}

// Decodes the rest of an opened frame into `destination[0, capacity)`. With
// `counting` set, `destination` is a scratch chunk that is overwritten over
// and over and decoding stops once more than `countLimit` bytes came out.
// Returns the number of bytes produced, or -1 when the data is invalid, does
// not fit, or is followed by other bytes. A counted frame that passes the
// limit returns that count (above the limit) without being read to its end.
int64_t DecodeFrame(OpenedFrame& frame, const uint8_t* source, size_t length, uint8_t* destination, size_t capacity,
                    bool counting, size_t countLimit = kSizeLimit) {
  LZ4F_decompressOptions_t options;
  std::memset(&options, 0, sizeof(options));
  options.stableDst = counting ? 0 : 1;
  frame.largeBuffers = MaxBlockSize(frame.info.blockSizeID) > kLargestKeptBlock;
  size_t consumed = frame.position;
  size_t produced = 0;
  size_t chunkUsed = 0;
  for (;;) {
    size_t inSize = length - consumed;
    size_t outSize = capacity - chunkUsed;
    const size_t hint =
        LZ4F_decompress(frame.context, destination + chunkUsed, &outSize, source + consumed, &inSize, &options);
    if (LZ4F_isError(hint)) return -1;
    consumed += inSize;
    produced += outSize;
    chunkUsed = counting ? 0 : chunkUsed + outSize;
    if (counting && produced > countLimit) return static_cast<int64_t>(produced);
    if (hint == 0) {  // the frame is complete, a declared size counted down to 0
      frame.state.declaredSizeLeft = false;
      break;
    }
    if (inSize == 0 && outSize == 0) return -1;  // truncated, or more output than fits
  }
  if (consumed != length) return -1;  // bytes after the frame
  return static_cast<int64_t>(produced);
}

int32_t UncompressedSize(const uint8_t* source, int32_t sourceLength, size_t countLimit) {
  const CallState state;
  OpenedFrame frame(*state);
  if (!OpenFrame(source, sourceLength, frame)) return 0;
  if (frame.info.contentSize != 0) {
    if (frame.info.contentSize > static_cast<unsigned long long>(INT32_MAX)) return 0;
    // The caller allocates what this reports: a size the blocks cannot hold
    // (a 19-byte frame declaring 10 MiB) is refused here.
    if (frame.info.contentSize > frame.maxContent) return 0;
    return static_cast<int32_t>(frame.info.contentSize);
  }
  std::vector<uint8_t>& chunk = frame.state.countingChunk;
  if (chunk.size() != kCountingChunk) chunk.resize(kCountingChunk);
  const int64_t count =
      DecodeFrame(frame, source, static_cast<size_t>(sourceLength), chunk.data(), chunk.size(), true, countLimit);
  if (count <= 0) return 0;
  return static_cast<int32_t>(count);
}

int32_t Decompress(const uint8_t* source, int32_t sourceLength, uint8_t* destination, int32_t destinationSize) {
  if (destination == nullptr || destinationSize <= 0) return -1;
  const CallState state;
  OpenedFrame frame(*state);
  if (!OpenFrame(source, sourceLength, frame)) return -1;
  const int64_t produced = DecodeFrame(frame, source, static_cast<size_t>(sourceLength), destination,
                                       static_cast<size_t>(destinationSize), false);
  return produced == destinationSize ? 0 : -1;
}

}  // namespace

// Both entry points are called across a C boundary from a library built with
// another runtime: nothing may escape them.
int32_t Unity_LZ4_uncompressSize(const uint8_t* source, int32_t sourceLength) {
  try {
    return UncompressedSize(source, sourceLength, kSizeLimit);
  } catch (...) {
    return 0;
  }
}

int32_t Handcast_LZ4_uncompressSizeWithin(const uint8_t* source, int32_t sourceLength, int32_t limit) {
  try {
    const size_t countLimit =
        limit <= 0 || static_cast<size_t>(limit) > kSizeLimit ? kSizeLimit : static_cast<size_t>(limit);
    return UncompressedSize(source, sourceLength, countLimit);
  } catch (...) {
    return 0;
  }
}

int32_t Unity_LZ4_decompress(const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                             int32_t destinationSize) {
  try {
    return Decompress(source, sourceLength, destination, destinationSize);
  } catch (...) {
    return -1;
  }
}
