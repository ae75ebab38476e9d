// LZ4Decompressor: the library search (order, release of unusable libraries,
// pacing of repeated searches), the size limit and the silent failures,
// through stand-in libraries (tests/fixtures/lz4_fixture.cpp); and the real
// path, frames of the lz4 tool decompressed through our lz4 library, also on
// receive threads that come and go.
#include "stream/lz4_decompressor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lz4_test_data.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/udp_sender.h"
#include "stream/rokoko_udp_receiver.h"

namespace {

namespace platform = handcast::platform;
using Bytes = std::vector<uint8_t>;

const char moduleMarker = 0;

// A library file beside the test executable, by explicit path.
std::wstring Beside(const std::wstring& stem) {
  return platform::JoinPath(platform::ModuleFolder(&moduleMarker), platform::SharedLibraryFileName(stem));
}

LZ4Decompressor::Clock::time_point fakeNow;
LZ4Decompressor::Clock::time_point FakeNow() { return fakeNow; }

// Calls a counter function of a fixture library, holding a reference of our
// own for the duration.
int32_t CallFixture(const std::wstring& stem, const char* function) {
  platform::LibraryHandle library = platform::LoadLibraryFile(Beside(stem));
  if (library == nullptr) return -1;
  using Counter = int32_t (*)();
  auto counter = reinterpret_cast<Counter>(platform::GetLibraryFunction(library, function));
  const int32_t value = counter != nullptr ? counter() : -1;
  platform::FreeLibraryFile(library);
  return value;
}

int32_t DecompressCalls(const std::wstring& stem) { return CallFixture(stem, "Lz4FixtureDecompressCalls"); }
int32_t LastLimit(const std::wstring& stem) { return CallFixture(stem, "Lz4FixtureLastLimit"); }

class LZ4DecompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LZ4Decompressor::ResetForTesting();
    fakeNow = LZ4Decompressor::Clock::time_point() + std::chrono::hours(1);
    LZ4Decompressor::SetClockForTesting(&FakeNow);
  }
  void TearDown() override { LZ4Decompressor::ResetForTesting(); }

  static void UseCandidates(const std::vector<std::wstring>& stems) {
    std::vector<std::wstring> paths;
    for (const std::wstring& stem : stems) paths.push_back(Beside(stem));
    LZ4Decompressor::SetCandidatesForTesting(paths);
  }

  static Bytes Decompress(const Bytes& input) {
    return LZ4Decompressor::Decompress(input.data(), static_cast<int32_t>(input.size()));
  }

  // Anything: the stand-in libraries ignore their input.
  const Bytes input_ = {0x04, 0x22, 0x4D, 0x18, 1, 2, 3};
};

const wchar_t kMissing[] = L"lz4_no_such_library";
const wchar_t kWithoutDecompress[] = L"lz4_missing_decompress";
const wchar_t kDecompressFails[] = L"lz4_decompress_fails";
const wchar_t kSizeAtLimit[] = L"lz4_size_10485760";
const wchar_t kSizeAboveLimit[] = L"lz4_size_10485761";
const wchar_t kCountedWithinLimit[] = L"lz4_counted_3145728";

bool IsAtLimitFixtureOutput(const Bytes& output) {
  return output.size() == 10485760u && output.front() == 0x5A && output.back() == 0x5A;
}

TEST_F(LZ4DecompressorTest, DefaultCandidatesAreSearchedInOrder) {
  const std::wstring name = platform::SharedLibraryFileName(L"lz4");
  std::vector<std::wstring> expected = {name, platform::NativePath(L"./" + name),
                                        platform::NativePath(L"x64/Debug/" + name)};
  const std::wstring projectFolder = platform::EnvironmentValue("HANDCAST_DEV_PROJECT_DIR");
  if (!projectFolder.empty()) {
    expected.push_back(platform::JoinPath(
        projectFolder, platform::NativePath(L"Assets/External/Rokoko/Scripts/Plugins/LZ4/x86_64/" + name)));
  }
  // The decompressor is linked into this executable, as it is into the
  // plug-in library.
  expected.push_back(platform::JoinPath(platform::ModuleFolder(&moduleMarker), name));
  EXPECT_TRUE(LZ4Decompressor::Candidates() == expected);
}

TEST_F(LZ4DecompressorTest, EmptyInputReturnsEmptyWithoutSearching) {
  UseCandidates({kMissing});
  const uint8_t byte = 0;
  EXPECT_TRUE(LZ4Decompressor::Decompress(nullptr, 10).empty());
  EXPECT_TRUE(LZ4Decompressor::Decompress(&byte, 0).empty());
  EXPECT_TRUE(LZ4Decompressor::Decompress(&byte, -1).empty());
  // Had any of those searched (and failed), this search would be held back
  // by the retry interval.
  UseCandidates({kSizeAtLimit});
  EXPECT_TRUE(IsAtLimitFixtureOutput(Decompress(input_)));
}

TEST_F(LZ4DecompressorTest, FirstCandidateWithBothFunctionsIsUsed) {
  struct Case {
    const char* name;
    std::vector<std::wstring> candidates;
    bool atLimitFixtureUsed;
  };
  const Case cases[] = {
      {"missing files are skipped", {kMissing, kMissing, kSizeAtLimit, kDecompressFails}, true},
      {"earlier beats later", {kDecompressFails, kSizeAtLimit}, false},
      {"one without decompress is passed over", {kWithoutDecompress, kSizeAtLimit, kDecompressFails}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LZ4Decompressor::ResetForTesting();
    LZ4Decompressor::SetClockForTesting(&FakeNow);
    UseCandidates(c.candidates);
    EXPECT_TRUE(LZ4Decompressor::EnsureLoaded());
    EXPECT_EQ(IsAtLimitFixtureOutput(Decompress(input_)), c.atLimitFixtureUsed);
  }
}

TEST_F(LZ4DecompressorTest, CandidateWithoutDecompressIsReleased) {
  UseCandidates({kWithoutDecompress, kSizeAtLimit});
  ASSERT_TRUE(LZ4Decompressor::EnsureLoaded());
  // A library's data starts afresh only when it was really unloaded, that is
  // when no reference to it is left: had the search kept its reference, the
  // second visit would find the count of the first.
  EXPECT_EQ(CallFixture(kWithoutDecompress, "Lz4FixtureVisit"), 1);
  EXPECT_EQ(CallFixture(kWithoutDecompress, "Lz4FixtureVisit"), 1);
}

TEST_F(LZ4DecompressorTest, FailedSearchLeavesNothingLoaded) {
  UseCandidates({kMissing, kWithoutDecompress});
  EXPECT_FALSE(LZ4Decompressor::EnsureLoaded());
  EXPECT_TRUE(Decompress(input_).empty());
  EXPECT_EQ(CallFixture(kWithoutDecompress, "Lz4FixtureVisit"), 1);
  EXPECT_EQ(CallFixture(kWithoutDecompress, "Lz4FixtureVisit"), 1);

  // The next search, once due, starts from nothing and finds a usable one.
  fakeNow += LZ4Decompressor::kRetryInterval;
  UseCandidates({kWithoutDecompress, kSizeAtLimit});
  EXPECT_TRUE(IsAtLimitFixtureOutput(Decompress(input_)));
}

TEST_F(LZ4DecompressorTest, SearchIsRepeatedAtMostOncePerInterval) {
  UseCandidates({kMissing});
  EXPECT_TRUE(Decompress(input_).empty());

  // A library that turns up now is not looked for until the interval since
  // the failed search has passed.
  UseCandidates({kSizeAtLimit});
  fakeNow += LZ4Decompressor::kRetryInterval - std::chrono::milliseconds(1);
  EXPECT_TRUE(Decompress(input_).empty());
  EXPECT_FALSE(LZ4Decompressor::EnsureLoaded());
  EXPECT_EQ(DecompressCalls(kSizeAtLimit), 0);

  fakeNow += std::chrono::milliseconds(1);
  EXPECT_TRUE(IsAtLimitFixtureOutput(Decompress(input_)));
}

TEST_F(LZ4DecompressorTest, EachDueSearchTriesAllCandidatesAgain) {
  UseCandidates({kMissing, kWithoutDecompress});
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_TRUE(Decompress(input_).empty());
    fakeNow += LZ4Decompressor::kRetryInterval;
  }
  UseCandidates({kMissing, kWithoutDecompress, kSizeAtLimit});
  EXPECT_TRUE(IsAtLimitFixtureOutput(Decompress(input_)));
}

TEST_F(LZ4DecompressorTest, FoundLibraryIsKept) {
  UseCandidates({kSizeAtLimit});
  ASSERT_TRUE(LZ4Decompressor::EnsureLoaded());
  UseCandidates({kMissing});
  fakeNow += 10 * LZ4Decompressor::kRetryInterval;
  EXPECT_TRUE(LZ4Decompressor::EnsureLoaded());
  EXPECT_TRUE(IsAtLimitFixtureOutput(Decompress(input_)));
  EXPECT_EQ(DecompressCalls(kSizeAtLimit), 1);
}

TEST_F(LZ4DecompressorTest, SizeAtTheLimitIsAcceptedWithTheReportedLength) {
  UseCandidates({kSizeAtLimit});
  const Bytes output = Decompress(input_);
  // The stand-in's decompress returns 0, not a count: the length is the
  // reported size.
  EXPECT_EQ(output.size(), 10485760u);
  EXPECT_TRUE(IsAtLimitFixtureOutput(output));
  EXPECT_EQ(DecompressCalls(kSizeAtLimit), 1);
}

TEST_F(LZ4DecompressorTest, SizeAboveTheLimitIsRefusedWithoutDecompressing) {
  UseCandidates({kSizeAboveLimit});
  EXPECT_TRUE(Decompress(input_).empty());
  EXPECT_EQ(DecompressCalls(kSizeAboveLimit), 0);
}

// A caller's own limit below the library's: a payload above it is refused as
// too long, not as "not LZ4", and before anything is decompressed.
TEST_F(LZ4DecompressorTest, PayloadAboveTheCallersLimitIsTooLongWithoutDecompressing) {
  using Outcome = LZ4Decompressor::Outcome;
  struct Case {
    const wchar_t* library;
    int32_t limit;
    Outcome outcome;
    int32_t decompressCalls;
  };
  const Case cases[] = {
      {kSizeAtLimit, 10485760, Outcome::kDecompressed, 1},
      {kSizeAtLimit, 10485759, Outcome::kTooLong, 0},
      {kSizeAtLimit, 2097152, Outcome::kTooLong, 0},
      // Above the library's own limit, whatever the caller allows.
      {kSizeAboveLimit, 10485760, Outcome::kTooLong, 0},
      {kSizeAboveLimit, INT32_MAX, Outcome::kTooLong, 0},
      {kDecompressFails, 10485760, Outcome::kNotDecompressed, 1},
      {kMissing, 2097152, Outcome::kNotDecompressed, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.library) + ", limit " + std::to_string(c.limit));
    LZ4Decompressor::ResetForTesting();
    UseCandidates({c.library});
    Bytes output = {1, 2, 3};
    EXPECT_EQ(LZ4Decompressor::DecompressWithin(input_.data(), static_cast<int32_t>(input_.size()), c.limit, output),
              c.outcome);
    EXPECT_EQ(output.empty(), c.outcome != Outcome::kDecompressed);
    EXPECT_EQ(DecompressCalls(c.library), c.decompressCalls);
  }
}

// A library that counts within a limit is given the caller's (at most the
// decompressor's own), and its count past it is too long; a library with the
// two functions alone is counted by its size function against the same
// limits, the decompressor's 10 MiB included.
TEST_F(LZ4DecompressorTest, CountingStopsAtTheCallersLimitWhereTheLibraryCan) {
  using Outcome = LZ4Decompressor::Outcome;
  struct Case {
    const wchar_t* library;
    int32_t limit;
    Outcome outcome;
    int32_t limitGiven;  // -1: the library has no such function
    int32_t decompressCalls;
  };
  const Case cases[] = {
      {kCountedWithinLimit, 2097152, Outcome::kTooLong, 2097152, 0},
      {kCountedWithinLimit, 3145727, Outcome::kTooLong, 3145727, 0},
      {kCountedWithinLimit, 3145728, Outcome::kDecompressed, 3145728, 1},
      {kCountedWithinLimit, 10485760, Outcome::kDecompressed, 10485760, 1},
      {kCountedWithinLimit, INT32_MAX, Outcome::kDecompressed, 10485760, 1},
      {kSizeAtLimit, 2097152, Outcome::kTooLong, -1, 0},
      {kSizeAtLimit, INT32_MAX, Outcome::kDecompressed, -1, 1},
      {kSizeAboveLimit, INT32_MAX, Outcome::kTooLong, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.library) + ", limit " + std::to_string(c.limit));
    LZ4Decompressor::ResetForTesting();
    UseCandidates({c.library});
    Bytes output;
    EXPECT_EQ(LZ4Decompressor::DecompressWithin(input_.data(), static_cast<int32_t>(input_.size()), c.limit, output),
              c.outcome);
    EXPECT_EQ(LZ4Decompressor::CountsWithinALimit(), c.limitGiven != -1);
    EXPECT_EQ(LastLimit(c.library), c.limitGiven);
    EXPECT_EQ(DecompressCalls(c.library), c.decompressCalls);
    if (c.outcome == Outcome::kDecompressed) {
      EXPECT_EQ(output.size(), static_cast<size_t>(c.limitGiven == -1 ? 10485760 : 3145728));
    }
  }
  // Decompress, without a limit of the caller's, holds to the 10 MiB.
  LZ4Decompressor::ResetForTesting();
  UseCandidates({kCountedWithinLimit});
  EXPECT_EQ(Decompress(input_).size(), 3145728u);
  EXPECT_EQ(LastLimit(kCountedWithinLimit), 10485760);
}

// The same through our library on real frames, with and without the size in
// their header: the limit holds to the byte either way.
TEST_F(LZ4DecompressorTest, CallersLimitHoldsToTheByteForFramesWithAndWithoutADeclaredSize) {
  using Outcome = LZ4Decompressor::Outcome;
  const Bytes payload = lz4_test::Payload();
  ASSERT_FALSE(payload.empty()) << "missing test data";
  const int32_t size = static_cast<int32_t>(payload.size());
  for (const char* file : {"payload-content-size.lz4", "payload-no-content-size.lz4"}) {
    SCOPED_TRACE(file);
    const Bytes frame = lz4_test::ReadDataFile(file);
    ASSERT_FALSE(frame.empty()) << "missing test data";
    const int32_t length = static_cast<int32_t>(frame.size());
    Bytes output;
    EXPECT_EQ(LZ4Decompressor::DecompressWithin(frame.data(), length, size, output), Outcome::kDecompressed);
    EXPECT_TRUE(LZ4Decompressor::CountsWithinALimit()) << "our library counts within the caller's limit";
    EXPECT_TRUE(output == payload);
    EXPECT_EQ(LZ4Decompressor::DecompressWithin(frame.data(), length, size - 1, output), Outcome::kTooLong);
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(LZ4Decompressor::DecompressWithin(payload.data(), size, size, output), Outcome::kNotDecompressed);
  }
}

TEST_F(LZ4DecompressorTest, FailedDecompressGivesEmptyEvenAfterWriting) {
  UseCandidates({kDecompressFails});
  EXPECT_TRUE(Decompress(input_).empty());
  EXPECT_EQ(DecompressCalls(kDecompressFails), 1);
}

// The product's path: the default candidates find our lz4 library beside
// this executable (through ".\lz4.dll" when run in bin/, else through the
// folder of the module holding the decompressor).
TEST_F(LZ4DecompressorTest, DecompressesFramesOfTheLz4ToolThroughOurLibrary) {
  const Bytes payload = lz4_test::Payload();
  ASSERT_FALSE(payload.empty()) << "missing test data";
  const char* const files[] = {"payload-content-size.lz4", "payload-no-content-size.lz4",
                               "payload-block-checksums.lz4"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const Bytes frame = lz4_test::ReadDataFile(file);
    ASSERT_FALSE(frame.empty()) << "missing test data";
    EXPECT_TRUE(Decompress(frame) == payload);
  }
  EXPECT_TRUE(Decompress(lz4_test::ReadDataFile("payload-x8-linked-blocks.lz4")) == lz4_test::PayloadEightTimes());

  // What is not a frame comes back empty, so that the caller takes the bytes
  // as they are.
  EXPECT_TRUE(Decompress(payload).empty());
  Bytes prefixed = {1, 2, 3, 4, 5, 6, 7};
  const Bytes frame = lz4_test::ReadDataFile("payload-content-size.lz4");
  prefixed.insert(prefixed.end(), frame.begin(), frame.end());
  EXPECT_TRUE(Decompress(prefixed).empty());
  EXPECT_TRUE(Decompress(Bytes(prefixed.begin() + 7, prefixed.end())) == payload);
}

// The form the datagram pipeline uses: one buffer for datagram after
// datagram, so that a steady stream allocates nothing per datagram.
TEST_F(LZ4DecompressorTest, DecompressingIntoABufferKeepsItsStorage) {
  const Bytes payload = lz4_test::Payload();
  const Bytes eightTimes = lz4_test::PayloadEightTimes();
  ASSERT_FALSE(payload.empty()) << "missing test data";
  const Bytes small = lz4_test::ReadDataFile("payload-content-size.lz4");
  const Bytes large = lz4_test::ReadDataFile("payload-x8-linked-blocks.lz4");

  Bytes output;
  ASSERT_TRUE(LZ4Decompressor::Decompress(large.data(), static_cast<int32_t>(large.size()), output));
  EXPECT_TRUE(output == eightTimes);
  const uint8_t* storage = output.data();
  ASSERT_TRUE(LZ4Decompressor::Decompress(small.data(), static_cast<int32_t>(small.size()), output));
  EXPECT_TRUE(output == payload);
  ASSERT_TRUE(LZ4Decompressor::Decompress(large.data(), static_cast<int32_t>(large.size()), output));
  EXPECT_TRUE(output == eightTimes);
  EXPECT_EQ(output.data(), storage) << "the buffer was allocated again";

  // What is not a frame leaves the buffer empty, not holding the last payload.
  EXPECT_FALSE(LZ4Decompressor::Decompress(payload.data(), static_cast<int32_t>(payload.size()), output));
  EXPECT_TRUE(output.empty());
}

TEST_F(LZ4DecompressorTest, EveryRefusalLeavesTheBufferEmpty) {
  struct Case {
    const char* name;
    std::vector<std::wstring> candidates;
  };
  const Case cases[] = {
      {"no library", {kMissing}},
      {"size above the limit", {kSizeAboveLimit}},
      {"decompress fails after writing", {kDecompressFails}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LZ4Decompressor::ResetForTesting();
    LZ4Decompressor::SetClockForTesting(&FakeNow);
    UseCandidates(c.candidates);
    Bytes output = {1, 2, 3};
    EXPECT_FALSE(LZ4Decompressor::Decompress(input_.data(), static_cast<int32_t>(input_.size()), output));
    EXPECT_TRUE(output.empty());
  }
  Bytes output = {1, 2, 3};
  EXPECT_FALSE(LZ4Decompressor::Decompress(nullptr, 10, output));
  EXPECT_TRUE(output.empty());
}

}  // namespace

namespace {

// About what liblz4 holds for a frame of 64 KiB linked blocks (its block
// buffers; some 130 KB measured on Linux): what each decompression context
// that our library kept and never freed would add.
constexpr std::int64_t kContextBytes = 128 * 1024;
constexpr int kReopenings = 100;

// One opening of a receiver on an ephemeral loopback port, as the hub opens
// one: a new receive thread, which decompresses one datagram (a frame of the
// lz4 tool with 64 KiB linked blocks) through our library and ends. True when
// the datagram arrived and decompressed to the payload.
bool ReceiveOneFrame(const Bytes& frame, const Bytes& payload) {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  bool decompressed = false;
  RokokoUDPReceiver receiver;
  if (!receiver.Initialize()) return false;
  receiver.SetDataCallback([&](const std::vector<uint8_t>& bytes, const std::string&) {
    const bool same = LZ4Decompressor::Decompress(bytes.data(), static_cast<int32_t>(bytes.size())) == payload;
    std::lock_guard<std::mutex> lock(mutex);
    decompressed = same;
    done = true;
    arrived.notify_one();
  });
  if (!receiver.StartListening()) return false;
  platform::UdpSender sender;
  const std::uint32_t loopback = htonl(0x7F000001);
  const bool sent = sender.Open(loopback, receiver.BoundPort()) && sender.Send(frame);
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (sent) arrived.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  }
  receiver.StopListening();
  receiver.Close();
  return sent && done && decompressed;
}

// Our lz4 library keeps a decompression context between calls, and the hub
// makes a new receive thread at every reopening of its receiver: the threads
// that come and go must not leave contexts behind (LeakSanitizer checks at
// exit, in the sanitizer build, that the kept one is freed too).
TEST_F(LZ4DecompressorTest, ReceiverReopeningsLeaveNoDecompressionContextsBehind) {
  const Bytes frame = lz4_test::ReadDataFile("payload-block-checksums.lz4");
  const Bytes payload = lz4_test::Payload();
  ASSERT_FALSE(frame.empty() || payload.empty()) << "missing test data";
  ASSERT_TRUE(LZ4Decompressor::EnsureLoaded());
  RokokoUDPReceiver::SetPortForTesting(0);
  // The first opening pays for what stays for good (the socket library, the
  // kept context).
  ASSERT_TRUE(ReceiveOneFrame(frame, payload));
  const std::int64_t before = platform::CurrentMemoryUse().heapBytes;
  bool allReceived = true;
  for (int i = 0; i < kReopenings && allReceived; ++i) allReceived = ReceiveOneFrame(frame, payload);
  const std::int64_t after = platform::CurrentMemoryUse().heapBytes;
  RokokoUDPReceiver::SetPortForTesting(-1);
  ASSERT_TRUE(allReceived);
  if (before < 0 || after < 0) GTEST_SKIP() << "the system does not tell the heap's size";
  // Kept contexts would add up to kReopenings of them.
  EXPECT_LT(after - before, kContextBytes * kReopenings / 10) << "heap bytes before " << before << ", after " << after;
}

}  // namespace
