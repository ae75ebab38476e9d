// Our lz4 library (lz4/unity_lz4.h) against frames made by liblz4 itself and
// by the lz4 command-line tool, and against everything that is not exactly
// one valid frame.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4frame.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lz4/unity_lz4.h"
#include "lz4_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kLimit = 10485760;

struct FrameOptions {
  bool contentSize = true;
  LZ4F_blockSizeID_t blockSize = LZ4F_max64KB;
  LZ4F_blockMode_t blockMode = LZ4F_blockLinked;
  bool blockChecksum = false;
  bool contentChecksum = false;
  unsigned dictionaryId = 0;
};

LZ4F_preferences_t Preferences(const FrameOptions& options) {
  LZ4F_preferences_t preferences;
  std::memset(&preferences, 0, sizeof(preferences));
  preferences.frameInfo.blockSizeID = options.blockSize;
  preferences.frameInfo.blockMode = options.blockMode;
  preferences.frameInfo.contentChecksumFlag =
      options.contentChecksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  preferences.frameInfo.blockChecksumFlag = options.blockChecksum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
  preferences.frameInfo.dictID = options.dictionaryId;
  preferences.frameInfo.contentSize = options.contentSize ? 1 : 0;  // replaced by the real size
  preferences.autoFlush = 1;
  return preferences;
}

// One frame made by liblz4's LZ4F_compressFrame.
Bytes CompressFrame(const Bytes& input, const FrameOptions& options = FrameOptions()) {
  const LZ4F_preferences_t preferences = Preferences(options);
  Bytes frame(LZ4F_compressFrameBound(input.size(), &preferences));
  const size_t size = LZ4F_compressFrame(frame.data(), frame.size(), input.data(), input.size(), &preferences);
  EXPECT_FALSE(LZ4F_isError(size)) << LZ4F_getErrorName(size);
  frame.resize(LZ4F_isError(size) ? 0 : size);
  return frame;
}

// A frame whose header declares `declaredSize` (0: none) and whose blocks
// hold `input`, closed by an end mark without a content checksum. liblz4
// refuses to end a frame whose declared size is wrong, so the frame is closed
// by hand.
Bytes FrameDeclaring(unsigned long long declaredSize, const Bytes& input) {
  LZ4F_cctx* context = nullptr;
  EXPECT_FALSE(LZ4F_isError(LZ4F_createCompressionContext(&context, LZ4F_VERSION)));
  LZ4F_preferences_t preferences = Preferences(FrameOptions());
  preferences.frameInfo.contentSize = declaredSize;
  Bytes frame(LZ4F_compressBound(input.size(), &preferences) + LZ4F_HEADER_SIZE_MAX + 4);
  size_t used = LZ4F_compressBegin(context, frame.data(), frame.size(), &preferences);
  EXPECT_FALSE(LZ4F_isError(used));
  if (!input.empty()) {
    const size_t written =
        LZ4F_compressUpdate(context, frame.data() + used, frame.size() - used, input.data(), input.size(), nullptr);
    EXPECT_FALSE(LZ4F_isError(written));
    used += written;
  }
  LZ4F_freeCompressionContext(context);
  frame.resize(used);
  frame.insert(frame.end(), {0, 0, 0, 0});
  return frame;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concatenated(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

void AppendLittleEndian32(Bytes& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// Compressible data that is not one byte repeated: counting up with a stride.
Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  return bytes;
}

int32_t SizeOf(const Bytes& frame) {
  return Unity_LZ4_uncompressSize(frame.data(), static_cast<int32_t>(frame.size()));
}

int32_t DecompressInto(const Bytes& frame, Bytes& destination) {
  return Unity_LZ4_decompress(frame.data(), static_cast<int32_t>(frame.size()), destination.data(),
                              static_cast<int32_t>(destination.size()));
}

// What the plug-in does with a frame: ask for the size, then decompress into
// exactly that much.
void ExpectRoundTrip(const Bytes& frame, const Bytes& original) {
  ASSERT_EQ(SizeOf(frame), static_cast<int32_t>(original.size()));
  Bytes output(original.size());
  ASSERT_EQ(DecompressInto(frame, output), 0);
  EXPECT_TRUE(output == original);
}

TEST(Lz4Library, DecompressesFramesOfLiblz4) {
  struct Case {
    const char* name;
    FrameOptions options;
  };
  const Case cases[] = {
      {"content size, linked 64 KiB blocks", {}},
      {"no content size", {false, LZ4F_max64KB, LZ4F_blockLinked, false, false, 0}},
      {"independent 256 KiB blocks", {true, LZ4F_max256KB, LZ4F_blockIndependent, false, false, 0}},
      {"4 MiB blocks, no content size", {false, LZ4F_max4MB, LZ4F_blockLinked, false, false, 0}},
      {"block and content checksums", {true, LZ4F_max64KB, LZ4F_blockLinked, true, true, 0}},
      {"checksums, no content size", {false, LZ4F_max1MB, LZ4F_blockIndependent, true, true, 0}},
  };
  const Bytes inputs[] = {lz4_test::Payload(), Pattern(300000), Bytes{'{'}};
  for (const Case& c : cases) {
    for (const Bytes& input : inputs) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(input.size()) + " bytes");
      ASSERT_FALSE(input.empty());
      ExpectRoundTrip(CompressFrame(input, c.options), input);
    }
  }
}

// Found by fuzz/lz4_library_fuzzer.cpp: a block header of 0x80000000 (an
// empty uncompressed block) was taken for the end mark, so a frame liblz4
// reads was refused for the bytes after it.
TEST(Lz4Library, EmptyUncompressedBlockIsABlockNotTheEndMark) {
  const Bytes content = Text("{\"scene\":{\"actors\":[]}} after an empty block");
  for (bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "declared size" : "no declared size");
    LZ4F_cctx* context = nullptr;
    ASSERT_FALSE(LZ4F_isError(LZ4F_createCompressionContext(&context, LZ4F_VERSION)));
    LZ4F_preferences_t preferences = Preferences(FrameOptions());
    preferences.frameInfo.contentSize = declared ? content.size() : 0;
    Bytes frame(LZ4F_HEADER_SIZE_MAX);
    const size_t header = LZ4F_compressBegin(context, frame.data(), frame.size(), &preferences);
    LZ4F_freeCompressionContext(context);
    ASSERT_FALSE(LZ4F_isError(header));
    frame.resize(header);
    AppendLittleEndian32(frame, 0x80000000u);
    AppendLittleEndian32(frame, 0x80000000u | static_cast<uint32_t>(content.size()));
    frame.insert(frame.end(), content.begin(), content.end());
    AppendLittleEndian32(frame, 0);
    ExpectRoundTrip(frame, content);
  }
}

TEST(Lz4Library, DecompressesFramesOfTheLz4Tool) {
  struct Case {
    const char* file;
    Bytes original;
  };
  const Case cases[] = {
      {"payload-content-size.lz4", lz4_test::Payload()},
      {"payload-no-content-size.lz4", lz4_test::Payload()},
      {"payload-block-checksums.lz4", lz4_test::Payload()},
      {"payload-x8-linked-blocks.lz4", lz4_test::PayloadEightTimes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes frame = lz4_test::ReadDataFile(c.file);
    ASSERT_FALSE(frame.empty()) << "missing test data";
    ASSERT_FALSE(c.original.empty()) << "missing test data";
    ExpectRoundTrip(frame, c.original);
  }
}

TEST(Lz4Library, FrameWithoutContentSizeAtTheLimitIsCounted) {
  const Bytes input(kLimit, 'x');
  ExpectRoundTrip(CompressFrame(input, {false, LZ4F_max4MB, LZ4F_blockLinked, false, true, 0}), input);
}

TEST(Lz4Library, FrameWithoutContentSizePastTheLimitReportsALargerSize) {
  const Bytes input(kLimit + 1, 'x');
  EXPECT_GT(SizeOf(CompressFrame(input, {false, LZ4F_max64KB, LZ4F_blockLinked, false, false, 0})), kLimit);
}

// A datagram-sized frame of independent blocks of zeros can claim far more
// than the limit; counting must stop soon after passing it instead of
// decoding everything.
TEST(Lz4Library, CountingStopsSoonAfterTheLimit) {
  const Bytes one = CompressFrame(Bytes(64 * 1024, 0), {false, LZ4F_max64KB, LZ4F_blockIndependent, false, false, 0});
  const size_t headerSize = LZ4F_headerSize(one.data(), one.size());
  ASSERT_FALSE(LZ4F_isError(headerSize));
  const Bytes header(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(headerSize));
  const Bytes block(one.begin() + static_cast<std::ptrdiff_t>(headerSize), one.end() - 4);
  Bytes frame = header;
  const int blocks = 4096;  // 256 MiB of zeros
  for (int i = 0; i < blocks; ++i) frame.insert(frame.end(), block.begin(), block.end());
  frame.insert(frame.end(), {0, 0, 0, 0});

  const int32_t size = SizeOf(frame);
  EXPECT_GT(size, kLimit);
  EXPECT_LE(size, kLimit + 2 * 64 * 1024);
}

// Counting within a caller's limit: a frame without a declared size is
// counted to its size when that is within the limit, and stops soon after the
// limit otherwise, with a count past it; a declared size is reported as the
// size function reports it, whatever the limit; a limit above 10 MiB, or of
// 0 or less, is the size function's own.
TEST(Lz4Library, CountingWithinALimitStopsSoonAfterIt) {
  const Bytes content(3 * 1024 * 1024, 'x');
  const Bytes undeclared = CompressFrame(content, {false, LZ4F_max64KB, LZ4F_blockLinked, false, false, 0});
  const Bytes declared = CompressFrame(content, {true, LZ4F_max64KB, LZ4F_blockLinked, false, false, 0});
  const int32_t size = static_cast<int32_t>(content.size());
  const auto within = [](const Bytes& frame, int32_t limit) {
    return Handcast_LZ4_uncompressSizeWithin(frame.data(), static_cast<int32_t>(frame.size()), limit);
  };
  for (const int32_t limit : {size, size + 1, kLimit, kLimit + 1, INT32_MAX, 0, -1}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(within(undeclared, limit), size);
    EXPECT_EQ(within(declared, limit), size);
  }
  for (const int32_t limit : {1, 65536, 2097152, size - 1}) {
    SCOPED_TRACE(limit);
    const int32_t counted = within(undeclared, limit);
    EXPECT_GT(counted, limit);
    EXPECT_LE(counted, limit + 2 * 64 * 1024);
    EXPECT_EQ(within(declared, limit), size);
  }
  const Bytes beyond(kLimit + 1, 'x');
  EXPECT_GT(within(CompressFrame(beyond, {false, LZ4F_max64KB, LZ4F_blockLinked, false, false, 0}), INT32_MAX), kLimit);
  const Bytes notAFrame = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(within(notAFrame, 2097152), 0);
  EXPECT_EQ(Handcast_LZ4_uncompressSizeWithin(nullptr, 8, 2097152), 0);
}

TEST(Lz4Library, DeclaredContentSizeIsReportedWithoutDecompressing) {
  // Eight blocks of 64 KiB of zeros: the densest data there is, each block
  // about 255 times smaller than what it decodes to.
  const Bytes zeros(8 * 64 * 1024, 0);
  const Bytes frame = CompressFrame(zeros);
  ASSERT_LT(frame.size(), 3000u);
  EXPECT_EQ(SizeOf(frame), static_cast<int32_t>(zeros.size()));
  ExpectRoundTrip(frame, zeros);
  ExpectRoundTrip(CompressFrame(Bytes(4 * 1024 * 1024, 0), {true, LZ4F_max4MB, LZ4F_blockIndependent, false, false, 0}),
                  Bytes(4 * 1024 * 1024, 0));
}

// The caller allocates the size reported, so a header may not make it
// allocate more than the blocks behind it can fill.
TEST(Lz4Library, DeclaredContentSizeBeyondWhatTheBlocksCanHoldIsRefused) {
  const Bytes bomb = FrameDeclaring(10485760ull, Bytes());
  EXPECT_EQ(bomb.size(), 19u);
  const Bytes small = Pattern(5000);
  struct Case {
    const char* name;
    Bytes frame;
  };
  const Case cases[] = {
      {"19 bytes declaring 10 MiB", bomb},
      {"no blocks declaring 1 byte", FrameDeclaring(1, Bytes())},
      {"5000 bytes of blocks declaring 100 MiB", FrameDeclaring(104857600ull, small)},
      {"declaring the largest 32-bit size", FrameDeclaring(2147483647ull, small)},
      {"declaring 4 GiB", FrameDeclaring(4294967296ull, small)},
      {"declaring 2^64 - 1", FrameDeclaring(0xFFFFFFFFFFFFFFFFull, small)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SizeOf(c.frame), 0);
  }
}

TEST(Lz4Library, DeclaredSizeDifferentFromTheContentFails) {
  const Bytes input = Pattern(5000);
  for (unsigned long long declared : {4999ull, 5001ull}) {
    SCOPED_TRACE(declared);
    const Bytes frame = FrameDeclaring(declared, input);
    ASSERT_EQ(SizeOf(frame), static_cast<int32_t>(declared));
    for (size_t capacity : {size_t{4999}, size_t{5000}, size_t{5001}}) {
      SCOPED_TRACE(capacity);
      Bytes output(capacity);
      EXPECT_NE(DecompressInto(frame, output), 0);
    }
  }
  // The same construction with the true size is accepted: the failures above
  // come from the mismatch.
  ExpectRoundTrip(FrameDeclaring(5000, input), input);
}

TEST(Lz4Library, DecompressNeedsABufferOfExactlyTheContentSize) {
  const Bytes input = lz4_test::Payload();
  for (bool contentSize : {true, false}) {
    SCOPED_TRACE(contentSize);
    const Bytes frame = CompressFrame(input, {contentSize, LZ4F_max64KB, LZ4F_blockLinked, false, true, 0});
    for (size_t capacity : {input.size() - 1, input.size() + 1, size_t{1}}) {
      SCOPED_TRACE(capacity);
      Bytes output(capacity);
      EXPECT_NE(DecompressInto(frame, output), 0);
    }
    EXPECT_NE(Unity_LZ4_decompress(frame.data(), static_cast<int32_t>(frame.size()), nullptr,
                                   static_cast<int32_t>(input.size())),
              0);
    Bytes output(input.size());
    EXPECT_NE(Unity_LZ4_decompress(frame.data(), static_cast<int32_t>(frame.size()), output.data(), 0), 0);
  }
}

TEST(Lz4Library, AbsentOrEmptyInputIsRefused) {
  const Bytes frame = CompressFrame(lz4_test::Payload());
  Bytes output(lz4_test::Payload().size());
  EXPECT_LE(Unity_LZ4_uncompressSize(nullptr, 100), 0);
  EXPECT_LE(Unity_LZ4_uncompressSize(frame.data(), 0), 0);
  EXPECT_LE(Unity_LZ4_uncompressSize(frame.data(), -1), 0);
  EXPECT_NE(Unity_LZ4_decompress(nullptr, 100, output.data(), static_cast<int32_t>(output.size())), 0);
  EXPECT_NE(Unity_LZ4_decompress(frame.data(), 0, output.data(), static_cast<int32_t>(output.size())), 0);
  EXPECT_NE(Unity_LZ4_decompress(frame.data(), -5, output.data(), static_cast<int32_t>(output.size())), 0);
}

// Everything here is refused by both functions: neither is exactly one
// complete LZ4 frame.
TEST(Lz4Library, InputThatIsNotExactlyOneFrameIsRefused) {
  const Bytes payload = lz4_test::Payload();
  const Bytes frame = CompressFrame(payload, {true, LZ4F_max64KB, LZ4F_blockLinked, false, true, 0});
  const Bytes frameWithoutSize = CompressFrame(payload, {false, LZ4F_max64KB, LZ4F_blockLinked, false, true, 0});
  const size_t headerSize = LZ4F_headerSize(frame.data(), frame.size());
  ASSERT_FALSE(LZ4F_isError(headerSize));

  Bytes skippable;
  AppendLittleEndian32(skippable, 0x184D2A50);
  AppendLittleEndian32(skippable, 4);
  AppendLittleEndian32(skippable, 0x12345678);

  Bytes legacy;
  AppendLittleEndian32(legacy, 0x184C2102);
  {
    Bytes block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(payload.size()))));
    const int size =
        LZ4_compress_default(reinterpret_cast<const char*>(payload.data()), reinterpret_cast<char*>(block.data()),
                             static_cast<int>(payload.size()), static_cast<int>(block.size()));
    ASSERT_GT(size, 0);
    AppendLittleEndian32(legacy, static_cast<uint32_t>(size));
    legacy.insert(legacy.end(), block.begin(), block.begin() + size);
  }

  Bytes badHeaderChecksum = frame;
  badHeaderChecksum[headerSize - 1] ^= 0xFF;
  Bytes oversizedBlock = frame;  // a block larger than the frame's 64 KiB blocks
  oversizedBlock[headerSize + 0] = 0x01;
  oversizedBlock[headerSize + 1] = 0x00;
  oversizedBlock[headerSize + 2] = 0x01;
  oversizedBlock[headerSize + 3] = 0x00;

  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"plain JSON", payload},
      {"text", Text("hello, lz4")},
      {"magic only", Bytes(frame.begin(), frame.begin() + 4)},
      {"header cut short", Bytes(frame.begin(), frame.begin() + 6)},
      {"header only", Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(headerSize))},
      {"cut inside the block", Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2))},
      {"end mark missing", Bytes(frame.begin(), frame.end() - 8)},
      {"content checksum cut", Bytes(frame.begin(), frame.end() - 2)},
      {"no content size, content checksum cut", Bytes(frameWithoutSize.begin(), frameWithoutSize.end() - 1)},
      {"trailing byte", Concatenated(frame, Bytes{0})},
      {"trailing byte, no content size", Concatenated(frameWithoutSize, Bytes{'{'})},
      {"two frames", Concatenated(frame, frame)},
      {"skippable frame", skippable},
      {"skippable frame, then a frame", Concatenated(skippable, frame)},
      {"frame, then a skippable frame", Concatenated(frame, skippable)},
      {"legacy format", legacy},
      {"header checksum wrong", badHeaderChecksum},
      {"block larger than the block size", oversizedBlock},
      {"needs a dictionary", CompressFrame(payload, {true, LZ4F_max64KB, LZ4F_blockLinked, false, false, 7})},
      {"empty frame", CompressFrame(Bytes(), {false, LZ4F_max64KB, LZ4F_blockLinked, false, false, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(SizeOf(c.input), 0);
    Bytes output(payload.size());
    EXPECT_NE(DecompressInto(c.input, output), 0);
  }
}

// With a content checksum, damaged data is found while decoding even when
// the header's declared size lets the size function answer without decoding.
TEST(Lz4Library, DamagedBlockDataFailsToDecompress) {
  const Bytes payload = lz4_test::Payload();
  for (bool contentSize : {true, false}) {
    SCOPED_TRACE(contentSize);
    Bytes frame = CompressFrame(payload, {contentSize, LZ4F_max64KB, LZ4F_blockLinked, false, true, 0});
    frame[frame.size() / 2] ^= 0x55;
    const int32_t size = SizeOf(frame);
    EXPECT_EQ(size, contentSize ? static_cast<int32_t>(payload.size()) : 0);
    Bytes output(payload.size());
    EXPECT_NE(DecompressInto(frame, output), 0);
  }
}

// A thread's calls share one decoder state, reset at every call: whatever a
// call left behind (a frame read only to its header, a failure half way
// through the blocks, counting stopped at the limit, a context freed for
// its large blocks), the next frame on the thread is read as if it came
// first.
TEST(Lz4Library, EachCallOnAThreadStartsAfreshWhateverTheLastOneLeft) {
  const Bytes payload = lz4_test::Payload();
  Bytes damaged = CompressFrame(payload, {false, LZ4F_max64KB, LZ4F_blockLinked, false, true, 0});
  damaged[damaged.size() / 2] ^= 0x55;
  const Bytes declared = CompressFrame(payload, {true, LZ4F_max256KB, LZ4F_blockIndependent, false, false, 0});
  const Bytes pastLimit =
      CompressFrame(Bytes(kLimit + 1, 'x'), {false, LZ4F_max64KB, LZ4F_blockLinked, false, false, 0});
  const Bytes largeBlocks = CompressFrame(payload, {true, LZ4F_max4MB, LZ4F_blockLinked, false, false, 0});
  struct Case {
    const char* name;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"size of a frame that declares it (header read, nothing decoded)", [&] { SizeOf(declared); }},
      {"damaged block data, counted", [&] { EXPECT_EQ(SizeOf(damaged), 0); }},
      {"damaged block data, decompressed",
       [&] {
         Bytes output(payload.size());
         EXPECT_NE(DecompressInto(damaged, output), 0);
       }},
      {"a buffer too short for the content",
       [&] {
         Bytes output(payload.size() / 2);
         EXPECT_NE(DecompressInto(declared, output), 0);
       }},
      {"counting stopped past the limit", [&] { EXPECT_GT(SizeOf(pastLimit), kLimit); }},
      {"a frame of 4 MiB blocks", [&] { ExpectRoundTrip(largeBlocks, payload); }},
  };
  const FrameOptions next[] = {{false, LZ4F_max64KB, LZ4F_blockLinked, true, true, 0},
                               {true, LZ4F_max64KB, LZ4F_blockIndependent, false, false, 0}};
  for (const Case& c : cases) {
    for (const FrameOptions& options : next) {
      SCOPED_TRACE(std::string(c.name) + (options.contentSize ? ", then a frame with its size" : ", then one without"));
      c.before();
      ExpectRoundTrip(CompressFrame(payload, options), payload);
    }
  }
}

// Calls at once from several threads: one takes the kept decoder state, the
// others make their own, and each frame comes out as it went in.
TEST(Lz4Library, CallsFromSeveralThreadsAtOnceEachReadTheirOwnFrame) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<Bytes> originals;
  std::vector<Bytes> frames;
  for (int t = 0; t < kThreads; ++t) {
    originals.push_back(Pattern(20000 + 7919 * static_cast<size_t>(t)));
    frames.push_back(CompressFrame(originals.back(), {t % 2 == 0, LZ4F_max64KB, LZ4F_blockLinked, false, true, 0}));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Bytes& frame = frames[static_cast<size_t>(t)];
      const Bytes& original = originals[static_cast<size_t>(t)];
      Bytes output(original.size());
      for (int round = 0; round < kRounds; ++round) {
        if (SizeOf(frame) != static_cast<int32_t>(original.size()) || DecompressInto(frame, output) != 0 ||
            output != original) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Lz4Library, EveryTruncationIsRefused) {
  const Bytes payload = lz4_test::Payload();
  for (bool contentSize : {true, false}) {
    SCOPED_TRACE(contentSize);
    const Bytes frame = CompressFrame(payload, {contentSize, LZ4F_max64KB, LZ4F_blockLinked, true, true, 0});
    Bytes output(payload.size());
    for (size_t length = 1; length < frame.size(); ++length) {
      const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
      ASSERT_LE(SizeOf(cut), 0) << "length " << length;
      ASSERT_NE(DecompressInto(cut, output), 0) << "length " << length;
    }
  }
}

// Every single-byte change of a checksummed frame: nothing crashes or
// overruns (the sanitizer builds watch that), and whatever is accepted is the
// original content.
TEST(Lz4Library, DamagedFramesNeverYieldOtherContent) {
  const Bytes payload = lz4_test::Payload();
  const Bytes frame = CompressFrame(payload, {true, LZ4F_max64KB, LZ4F_blockLinked, false, true, 0});
  for (size_t position = 0; position < frame.size(); ++position) {
    for (uint8_t change : {0x01, 0x80, 0xFF}) {
      Bytes damaged = frame;
      damaged[position] ^= change;
      const int32_t size = SizeOf(damaged);
      if (size > 0 && size <= kLimit) {
        Bytes output(static_cast<size_t>(size));
        if (DecompressInto(damaged, output) == 0) {
          ASSERT_TRUE(output == payload) << "position " << position;
        }
      }
      Bytes output(payload.size());
      if (DecompressInto(damaged, output) == 0) {
        ASSERT_TRUE(output == payload) << "position " << position;
      }
    }
  }
}

}  // namespace
