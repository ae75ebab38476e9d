// The datagram pipeline (hub/datagram_pipeline.h) through the hub that runs
// it (tests/hub_fixture.h): payload recovery (plain, LZ4, LZ4 behind the
// 7-byte prefix, another program's LZ4 frame), the payload checks and their
// lines, the decoder's refusals in the host log, the sender filter and the
// one followed sender, batches tried newest first with their lines in
// arrival order, the timeline, gaps, and the once-only notes. Most cases
// call ProcessDatagram(s) on the test thread while nothing is sent; a few
// send real datagrams on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "every_line_clock.h"
#include "frame/document_limits.h"
#include "frame/frame_decoder.h"
#include "hub/datagram_pipeline.h"
#include "hub/glove_hub.h"
#include "hub_fixture.h"
#include "platform/library.h"
#include "pose/finger_rotation.h"
#include "stream/lz4_decompressor.h"
#include "tool_files.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"
#include "util/repeat_limiter.h"

namespace {

// These cases check the line of every failure they cause, repeats included.
const bool kEveryLineWritten = (handcast_test::WriteEveryRepeatedLine(), true);

using namespace handcast::testing;

// The repeat clock held at one reading of the every-line clock while it
// lives: lines written before are due again, and repeats within are held
// back. The every-line clock, put back afterwards, moves on by more than a
// window at its next reading.
std::atomic<std::int64_t> frozenNow{0};
std::chrono::nanoseconds FrozenNow() { return std::chrono::nanoseconds(frozenNow.load()); }

class FrozenRepeatClock {
 public:
  FrozenRepeatClock() {
    frozenNow.store(handcast_test::EveryLineClockNow().count());
    handcast::SetRepeatClockForTesting(&FrozenNow);
  }
  ~FrozenRepeatClock() { handcast_test::WriteEveryRepeatedLine(); }
  FrozenRepeatClock(const FrozenRepeatClock&) = delete;
  FrozenRepeatClock& operator=(const FrozenRepeatClock&) = delete;
};

class DatagramPipelineTest : public HubFixture {};

TEST_F(DatagramPipelineTest, PlainLz4AndPrefixedDatagramsOnLoopbackFillTheTable) {
  StartQuietHub();
  handcast::scene::SceneOptions options;
  options.actorCount = 1;
  options.names = {"Ann"};
  UdpSender sender;
  LetSenderGo();
  int round = CountLogs("[Handcast] Invalid JSON data (too short)");
  // Each form carries a frame of its own: the same frame twice is a repeat.
  const std::vector<const char*> forms = {"plain", "lz4", "lz4 behind a 7-byte prefix"};
  for (std::size_t form = 0; form < forms.size(); ++form) {
    SCOPED_TRACE(forms[form]);
    const handcast::scene::SceneFrame scene = handcast::scene::MakeScene(options, 12 + static_cast<int>(form), 0.2);
    std::vector<uint8_t> bytes;
    if (form == 2) bytes = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<uint8_t> payload = form == 0 ? Bytes(scene.json) : handcast::scene::CompressLz4Frame(scene.json);
    bytes.insert(bytes.end(), payload.begin(), payload.end());

    // What the table must hold: the conversion of the decoded actor.
    RokokoFrame decoded;
    ASSERT_TRUE(DecodeFrame(scene.json, decoded));
    std::vector<FingerJointRotation> expected(kFingerJointCount);
    CopyRawFingerRotations(decoded.actors[0], kHandSideRight, expected);
    for (int k = 0; k < kFingerJointCount; ++k) expected[static_cast<std::size_t>(k)].index = k;
    ConvertHandToLocalRotations(expected, decoded.actors[0], kHandSideRight, LogSink());
    {
      std::lock_guard<std::recursive_mutex> lock(*hub_->handDataMutex);
      hub_->handData.clear();
    }
    sender.Send(bytes, hub_->ReceiverPortForTesting());
    // Datagrams are handled in order on one thread: once the short marker
    // behind it is logged, the frame has been stored.
    sender.Send(Bytes("marker"), hub_->ReceiverPortForTesting());
    ++round;
    ASSERT_TRUE(WaitForLog("[Handcast] Invalid JSON data (too short)", round)) << AllLogs();
    HandData entry;
    ASSERT_TRUE(Entry(2, entry));
    ASSERT_EQ(entry.joints.size(), 15u);
    for (int k = 0; k < kFingerJointCount; ++k) {
      const FingerJointRotation& got = entry.joints[static_cast<std::size_t>(k)];
      const FingerJointRotation& want = expected[static_cast<std::size_t>(k)];
      EXPECT_EQ(got.index, k);
      EXPECT_FLOAT_EQ(got.x, want.x);
      EXPECT_FLOAT_EQ(got.y, want.y);
      EXPECT_FLOAT_EQ(got.z, want.z);
      EXPECT_FLOAT_EQ(got.w, want.w);
    }
  }
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
}

TEST_F(DatagramPipelineTest, Lz4FrameOfTheLz4ToolIsDecoded) {
  StartQuietHub();
  const std::vector<uint8_t> bytes = handcast::testing::ReadBytes(
      handcast::platform::JoinPath(handcast::platform::ModuleFolder(&GloveHub::instance),
                                   handcast::platform::NativePath(L"lz4_data/payload-content-size.lz4")));
  ASSERT_FALSE(bytes.empty()) << "lz4_data/payload-content-size.lz4 cannot be read";
  hub_->ProcessDatagram(bytes, "127.0.0.1");
  EXPECT_EQ(hub_->deviceIds.size(), 4u) << AllLogs();
  HandData entry;
  EXPECT_TRUE(Entry(4, entry));
}

TEST_F(DatagramPipelineTest, PayloadChecksLogTheirLines) {
  StartQuietHub();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"8 bytes", "abcdefgh", {"[Handcast] Invalid JSON data (too short)"}},
      {"9 characters", "{\"a\":12}x", {"[Handcast] Invalid JSON data (too short)"}},
      {"10 characters go to the decoder, whose refusal is logged",
       "{\"a\":123}x",
       {"[Handcast] JSON parsing error: [json.exception.parse_error.101] parse error at line 1, column 10: syntax "
        "error while parsing value - invalid literal; last read: '123}x'; expected end of input"}},
      {"15 bytes dumped whole",
       "ABCDEFGHIJKLMNO",
       {"[Handcast] Invalid JSON data (does not start with '{')",
        "[Handcast] Binary data detected: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "}},
      {"100 bytes dumped as 20",
       std::string(100, '\x01'),
       {"[Handcast] Invalid JSON data (does not start with '{')",
        "[Handcast] Binary data detected: 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkLogs();
    Process(c.bytes);
    EXPECT_EQ(NewLogs(), c.lines);
  }
}

TEST_F(DatagramPipelineTest, DumpShowsDecompressedBytes) {
  StartQuietHub();
  MarkLogs();
  hub_->ProcessDatagram(handcast::scene::CompressLz4Frame("not json at all, but compressed"), "127.0.0.1");
  EXPECT_EQ(NewLogs(),
            (std::vector<std::string>{
                "[Handcast] Invalid JSON data (does not start with '{')",
                "[Handcast] Binary data detected: 6E 6F 74 20 6A 73 6F 6E 20 61 74 20 61 6C 6C 2C 20 62 75 74 "}));
}

// A compressed payload longer than a document may be is refused with the
// decoder's "too long" line, with and without its size in the frame header,
// behind the 7-byte prefix too, and above the decompressor's own 10 MiB: never
// with a line that calls it invalid JSON. One just within the limit is read.
TEST_F(DatagramPipelineTest, CompressedPayloadLongerThanADocumentIsRefusedAsTooLong) {
  StartQuietHub();
  const std::string tooLong = "Frame refused: the document is longer than 1048576 bytes";
  const auto spaces = [](std::size_t size) {
    const std::string head = "{\"scene\":{\"actors\":[{\"name\":\"Ann\"}]";
    return head + std::string(size - head.size() - 2, ' ') + "}}";
  };
  const auto prefixed = [](std::vector<uint8_t> frame) {
    frame.insert(frame.begin(), 7, 0);
    return frame;
  };
  using handcast::scene::CompressLz4Frame;
  using handcast::scene::CompressLz4FrameWithoutSize;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"declared, one byte over", CompressLz4Frame(spaces(kMaxDocumentBytes + 1)), true},
      {"undeclared, one byte over", CompressLz4FrameWithoutSize(spaces(kMaxDocumentBytes + 1)), true},
      {"declared, behind the prefix", prefixed(CompressLz4Frame(spaces(kMaxDocumentBytes + 1))), true},
      {"declared, above 10 MiB", CompressLz4Frame(spaces(11 << 20)), true},
      {"undeclared, above 10 MiB", CompressLz4FrameWithoutSize(spaces(11 << 20)), true},
      {"declared, at the limit", CompressLz4Frame(spaces(kMaxDocumentBytes)), false},
      {"undeclared, at the limit", CompressLz4FrameWithoutSize(spaces(kMaxDocumentBytes)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkLogs();
    testing::internal::CaptureStderr();
    hub_->ProcessDatagram(c.bytes, "127.0.0.1");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, c.refused ? tooLong + "\n" : "");
    const std::vector<std::string> lines = NewLogs();
    for (const std::string& line : lines) EXPECT_EQ(line.find("Invalid JSON data"), std::string::npos) << line;
    // Ann's hands come with the first document read; the refused ones come
    // first and reach no decoder.
    EXPECT_EQ(manager_.FactoryCount(), c.refused ? 0 : 2);
  }
}

// The decoder's line quotes the input it last read, apostrophes and all;
// that quote is the sender's and must not make each document a cause of its
// own. The repeat clock stands still for the burst, at a time past every
// earlier line's window.
TEST_F(DatagramPipelineTest, DocumentsDifferingOnlyInTheQuotedInputWriteOneDecoderLine) {
  StartQuietHub();
  std::vector<std::string> documents;
  for (int i = 0; i < 500; ++i) {
    const std::string variant = {static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26)};
    handcast::scene::SceneOptions options;
    options.names = {"O'Brien take " + variant};
    std::string json = handcast::scene::MakeSceneFrame(options, i, i / 60.0);
    // A raw control character ends the name: the library stops there and
    // quotes the name as read so far.
    const std::string quoted = "\"" + options.names[0] + "\"";
    const std::string::size_type at = json.find(quoted);
    ASSERT_NE(at, std::string::npos);
    json.insert(at + quoted.size() - 1, 1, '\x01');
    documents.push_back(json);
  }
  FrozenRepeatClock frozen;
  ::testing::internal::CaptureStderr();
  for (const std::string& document : documents) Process(document);
  // Another kind of fault still has a line of its own.
  Process("{\"scene\":{\"timestamp\":true}}");
  const std::string written = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (std::string::size_type at = 0, next; (next = written.find('\n', at)) != std::string::npos; at = next + 1) {
    lines.push_back(written.substr(at, next - at));
  }
  ASSERT_EQ(lines.size(), 2u) << written.substr(0, 2000);
  EXPECT_EQ(lines[0].rfind("JSON parsing error: [json.exception.parse_error.101]", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("O'Brien take aa"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("type_error"), std::string::npos) << lines[1];
  // The host log gets the same two lines, limited by its own limiter.
  const std::vector<std::string> logged = NewLogs();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "[Handcast] " + lines[0]);
  EXPECT_EQ(logged[1], "[Handcast] " + lines[1]);
}

// The pipeline keeps one frame and one hand's rotation list from datagram to
// datagram: nothing of a datagram may reach the table through them later,
// neither a joint the next one lacks, nor an actor it no longer names, nor
// what a datagram that failed half way had decoded.
TEST_F(DatagramPipelineTest, KeptFrameCarriesNothingIntoTheNextDatagram) {
  StartQuietHub();
  handcast::scene::SceneOptions options;
  options.actorCount = 2;
  // Actors keep their devices by name: Ann's are 1 and 2 in every frame.
  options.names = {"Ann", "Ben"};
  Process(handcast::scene::MakeSceneFrame(options, 30, 0.5));
  HandData bent;
  ASSERT_TRUE(Entry(1, bent));
  ASSERT_EQ(bent.joints.size(), 15u);
  ASSERT_NE(bent.joints[4].w, 1.0f) << "the scene's fingers must be bent for this case to tell anything";
  const std::chrono::nanoseconds secondActorLeft = ObserveRegisteredStream(3).lastData;
  const std::chrono::nanoseconds secondActorRight = ObserveRegisteredStream(4).lastData;

  // Two actors, the second with a joint whose rotation is not an object:
  // refused after the first actor was decoded.
  const std::string failing =
      "{\"scene\":{\"actors\":[" + ActorJson("Ann") + ",{\"name\":\"Ben\",\"body\":{\"leftHand\":{\"rotation\":3}}}]}}";
  Process(failing);
  Process(FrameJson({"Ann"}));
  for (std::uint64_t id : {1, 2}) {
    SCOPED_TRACE(id);
    HandData entry;
    ASSERT_TRUE(Entry(id, entry));
    ASSERT_EQ(entry.joints.size(), 15u);
    // No finger joints now: the identity everywhere, as a fresh hub gives.
    for (const FingerJointRotation& r : entry.joints) {
      EXPECT_EQ(r.w, 1.0f);
      EXPECT_EQ(r.x, 0.0f);
      EXPECT_EQ(r.y, 0.0f);
      EXPECT_EQ(r.z, 0.0f);
    }
  }
  // The second actor was in neither later frame that decoded.
  EXPECT_EQ(ObserveRegisteredStream(3).lastData, secondActorLeft);
  EXPECT_EQ(ObserveRegisteredStream(4).lastData, secondActorRight);
}

// Motive shows its log, not standard error: the decoder's refusal of a
// document reaches the host log too, so that a stream that gives no device
// says why.
TEST_F(DatagramPipelineTest, DecodeFailureIsDroppedAndItsLineReachesTheHostLog) {
  StartQuietHub();
  ::testing::internal::CaptureStderr();
  Process("{\"scene\":{\"timestamp\":true}}");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{"[Handcast] JSON parsing error: [json.exception.type_error.302] type "
                                                 "must be number, but is boolean"}));
  EXPECT_EQ(written, "JSON parsing error: [json.exception.type_error.302] type must be number, but is boolean\n");
  EXPECT_EQ(manager_.FactoryCount(), 0);
}

TEST_F(DatagramPipelineTest, SenderFilterAcceptsOnlyTheConfiguredAddress) {
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "localhost");
  StartQuietHub();
  MarkLogs();
  Process(FrameJson({"Eve"}), "127.0.0.2");
  Process(FrameJson({"Eve"}), "127.0.0.2");
  EXPECT_EQ(manager_.FactoryCount(), 0);
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{
                           "[Handcast] Ignoring datagrams from 127.0.0.2: \"Glove Server Address\" names 127.0.0.1; "
                           "set it to 127.0.0.2, or leave it empty to accept any sender"}));
  Process(FrameJson({"Ann"}), "127.0.0.1");
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
  EXPECT_EQ(CountLogs("[Handcast] Receiving the live stream from 127.0.0.1"), 1);
}

TEST_F(DatagramPipelineTest, SenderFilterWithRealDatagramsFromTwoLoopbackAddresses) {
  UdpSender other("127.0.0.2");
  if (other.ActualSource() != "127.0.0.2") GTEST_SKIP() << "this system sends from 127.0.0.1 whatever is bound";
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "127.0.0.1");
  StartQuietHub();
  UdpSender studio("127.0.0.1");
  LetSenderGo();
  other.Send(Bytes(FrameJson({"Eve"})), hub_->ReceiverPortForTesting());
  ASSERT_TRUE(WaitForLog("[Handcast] Ignoring datagrams from 127.0.0.2"));
  studio.Send(Bytes(FrameJson({"Ann"})), hub_->ReceiverPortForTesting());
  ASSERT_TRUE(WaitForLog("[Handcast] Created new right hand device for Ann (ID: 2)"));
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
}

TEST_F(DatagramPipelineTest, UnresolvableServerNameAcceptsNoSender) {
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "no-such-host.invalid");
  StartHub();
  EXPECT_EQ(CountLogs("[Handcast] \"Glove Server Address\" is \"no-such-host.invalid\""), 1) << AllLogs();
  MarkLogs();
  Process(FrameJson({"Ann"}), "127.0.0.1");
  EXPECT_EQ(manager_.FactoryCount(), 0);
  EXPECT_EQ(NewLogs().size(), 1u);
}

TEST_F(DatagramPipelineTest, IgnoredSendersAreNamedOnceAndBounded) {
  StartQuietHub();
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= 40; ++i) Process("short", "10.0.0." + std::to_string(i));
  }
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 10.0.0."), 16);
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 10.0.0.1 while receiving the live stream from 127.0.0.1; "
                      "set \"Glove Server Address\" to choose"),
            1);
  EXPECT_EQ(CountLogs("[Handcast] More than 16 computers have sent to UDP port 14043"), 1);
  EXPECT_EQ(hub_->StreamCounts().ignored.load(), 120u);
  EXPECT_EQ(CountLogs("[Handcast] Invalid JSON data (too short)"), 2);  // only StartQuietHub's own
}

// Each datagram is a whole scene: of a sender that got ahead of the pipeline
// only the newest counts, unless it does not decode.
TEST_F(DatagramPipelineTest, BatchDecodesTheNewestDatagramOfEachSenderAndFallsBackPastFailures) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> batch;
    std::vector<std::string> devices;
    std::uint64_t superseded;
    int failureLines;  // "Invalid JSON data (too short)"
  };
  const std::string ann = FrameJson({"Ann"});
  const std::string ben = FrameJson({"Ben"});
  const std::string cy = FrameJson({"Cy"});
  const std::string bad = "{bad}";
  const std::vector<Case> cases = {
      {"one datagram", {{ann, "127.0.0.1"}}, {"Ann"}, 0, 0},
      {"one sender: the newest only", {{ann, "127.0.0.1"}, {ben, "127.0.0.1"}, {cy, "127.0.0.1"}}, {"Cy"}, 2, 0},
      // The other sender is not even decoded while 127.0.0.1 is followed.
      {"a second sender is ignored", {{ann, "127.0.0.1"}, {bad, "127.0.0.2"}, {cy, "127.0.0.1"}}, {"Cy"}, 1, 0},
      {"newest fails: the next newest", {{ann, "127.0.0.1"}, {ben, "127.0.0.1"}, {bad, "127.0.0.1"}}, {"Ben"}, 1, 1},
      {"two newest fail", {{ann, "127.0.0.1"}, {bad, "127.0.0.1"}, {bad, "127.0.0.1"}}, {"Ann"}, 0, 2},
      {"none decodes", {{bad, "127.0.0.1"}, {bad, "127.0.0.1"}}, {}, 0, 2},
      {"at most four decodes",
       {{ann, "127.0.0.1"}, {bad, "127.0.0.1"}, {bad, "127.0.0.1"}, {bad, "127.0.0.1"}, {bad, "127.0.0.1"}},
       {},
       1,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_.reset();
    StartQuietHub();
    const int factoriesBefore = manager_.FactoryCount();
    ProcessBatch(c.batch);
    std::vector<std::string> expected;
    for (const std::string& actor : c.devices) {
      expected.push_back(actor + "_LeftHand");
      expected.push_back(actor + "_RightHand");
    }
    std::vector<std::string> names = FactoryNames();
    names.erase(names.begin(), names.begin() + factoriesBefore);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(hub_->SupersededDatagramsForTesting(), c.superseded);
    int failures = 0;
    for (const std::string& line : NewLogs()) failures += line == "[Handcast] Invalid JSON data (too short)";
    EXPECT_EQ(failures, c.failureLines) << AllLogs();
  }
}

// What the log tells of a batch follows the order the datagrams arrived in,
// even though the newest was tried first: a line about a later datagram never
// comes before the effects of an earlier one, nor after them a line the
// pipeline wrote about the earlier datagram itself (the layout note).
TEST_F(DatagramPipelineTest, BatchLogLinesFollowTheArrivalOrder) {
  const std::vector<std::string> created = {
      "[Handcast] Created new device: Ann_LeftHand",
      "[Handcast] Created new left hand device for Ann (ID: 1)",
      "[Handcast] Created new device: Ann_RightHand",
      "[Handcast] Created new right hand device for Ann (ID: 2)",
  };
  struct Case {
    const char* name;
    std::string first;
    std::vector<std::string> lines;
  };
  // The layout note comes before detection, and the newton's hands, which
  // lack their reference joints, say so after it.
  std::vector<std::string> noted = {"[Handcast] Reading Rokoko Studio's JSON v4 layout (\"newtons\")"};
  noted.insert(noted.end(), created.begin(), created.end());
  for (const char* side : {"Left", "Right"}) {
    noted.insert(noted.end(), 5,
                 std::string("[Handcast] ") + side + " reference joint not available, using identity rotation");
  }
  const std::vector<Case> cases = {
      {"a frame, then a failure", FrameJson({"Ann"}), created},
      {"a frame with a note of its own, then a failure",
       "{\"scene\":{\"timestamp\":1,\"actors\":[],\"newtons\":[{\"name\":\"Ann\",\"joints\":[]}]}}", noted},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    hub_.reset();
    StartQuietHub();
    c.lines.push_back("[Handcast] Invalid JSON data (too short)");
    ProcessBatch({{c.first, "127.0.0.1"}, {"marker", "127.0.0.1"}});
    EXPECT_EQ(NewLogs(), c.lines);
  }
}

// Superseded datagrams still tell who sends: a filtered sender is named once,
// and its datagrams never hide the accepted sender's.
TEST_F(DatagramPipelineTest, BatchNamesEverySenderOnceAndFiltersThemAsSingleDatagrams) {
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "127.0.0.1");
  StartQuietHub();
  MarkLogs();
  ProcessBatch({{FrameJson({"Eve"}), "127.0.0.2"},
                {FrameJson({"Ann"}), "127.0.0.1"},
                {FrameJson({"Eve"}), "127.0.0.2"},
                {FrameJson({"Ivy"}), "127.0.0.2"}});
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 127.0.0.2"), 1) << AllLogs();
}

// While the followed sender is heard, every other one is ignored before it is
// decoded; after a second of silence the next one heard is followed. A new
// port of the same address is another sender (Studio restarted).
TEST_F(DatagramPipelineTest, OneSenderIsFollowedUntilItHasBeenSilentForASecond) {
  using std::chrono::milliseconds;
  StartQuietHub();
  Process(FrameJson({"Ann"}));
  Process(FrameJson({"Eve"}), "127.0.0.2", 5000);
  AdvancePipelineClock(milliseconds(999));
  Process(FrameJson({"Eve"}), "127.0.0.2", 5000);
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
  EXPECT_EQ(hub_->StreamCounts().ignored.load(), 2u);

  AdvancePipelineClock(milliseconds(1));
  Process(FrameJson({"Eve"}), "127.0.0.2", 5000);
  EXPECT_EQ(FactoryNames(),
            (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand", "Eve_LeftHand", "Eve_RightHand"}));
  Process(FrameJson({"Ivy"}), "127.0.0.2", 5001);
  AdvancePipelineClock(milliseconds(1500));
  Process(FrameJson({"Ivy"}), "127.0.0.2", 5001);
  EXPECT_EQ(manager_.FactoryCount(), 6);
  std::vector<std::string> senderLines;
  for (const std::string& line : NewLogs()) {
    if (line.find("the live stream from") != std::string::npos) senderLines.push_back(line);
  }
  EXPECT_EQ(senderLines,
            (std::vector<std::string>{
                "[Handcast] Ignoring datagrams from 127.0.0.2:5000 while receiving the live stream from 127.0.0.1; set "
                "\"Glove Server Address\" to choose",
                "[Handcast] Now receiving the live stream from 127.0.0.2:5000; 127.0.0.1 has sent nothing for 1.0 s",
                "[Handcast] Ignoring datagrams from 127.0.0.2:5001 while receiving the live stream from "
                "127.0.0.2:5000; set \"Glove Server Address\" to choose",
                "[Handcast] Now receiving the live stream from 127.0.0.2:5001; 127.0.0.2:5000 has sent nothing for "
                "1.5 s",
            }));
}

// "Glove Server Address" filters by address first; among the senders it lets
// through, one is followed.
TEST_F(DatagramPipelineTest, ServerAddressFiltersFirstThenOneOfItsSendersIsFollowed) {
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "127.0.0.1");
  StartQuietHub();
  Process(FrameJson({"Eve"}), "127.0.0.2", 5000);
  Process(FrameJson({"Ivy"}), "127.0.0.1", 6000);
  EXPECT_EQ(manager_.FactoryCount(), 0);
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 127.0.0.2: \"Glove Server Address\" names 127.0.0.1"), 1);
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 127.0.0.1:6000 while receiving the live stream from "
                      "127.0.0.1;"),
            1);
}

// The followed sender's frames never take a hand back along its timeline,
// and never hold it for longer than a quarter of a second.
TEST_F(DatagramPipelineTest, FramesNeverGoBackAlongTheTimeline) {
  struct Step {
    double stamp;
    double angle;   // of the frame's hands; -1: the previous step's bytes again
    int advanceMs;  // the clock moves on this much before the frame
    bool applied;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t reordered, repeated, newTimelines;
  };
  const double big = 131072.0;  // 2^17 s: a float's step there is 1/64 s
  const std::vector<Case> cases = {
      {"in order", {{1.0, 0.1, 0, true}, {1.0167, 0.2, 16, true}, {1.0333, 0.3, 17, true}}, 0, 0, 0},
      {"late datagram dropped", {{2.0, 0.1, 0, true}, {1.9833, 0.2, 16, false}, {2.0167, 0.3, 17, true}}, 1, 0, 0},
      {"single-precision stamps at 2^17 s",
       {{big, 0.1, 0, true}, {big - 1.0 / 64, 0.2, 16, true}, {big - 3.0 / 64, 0.3, 16, false}},
       1,
       0,
       0},
      {"equal stamp: the same bytes are a repeat, others are applied",
       {{3.0, 0.1, 0, true}, {3.0, -1, 16, false}, {3.0, 0.2, 16, true}, {3.0, 0.3, 16, true}},
       0,
       1,
       0},
      {"a quarter second of late frames starts a new timeline",
       {{10.0, 0.1, 0, true},
        {5.0, 0.2, 16, false},
        {5.0167, 0.3, 100, false},
        {5.0333, 0.4, 150, true},
        {5.05, 0.5, 16, true},
        {4.0, 0.6, 16, false}},
       3,
       0,
       1},
      {"a zero stamp is applied and leaves the timeline",
       {{4.0, 0.1, 0, true}, {0, 0.2, 16, true}, {3.9, 0.3, 16, false}, {4.0167, 0.4, 16, true}},
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_.reset();
    StartQuietHub();
    std::string text;
    double shown = -1;
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const Step& step = c.steps[k];
      SCOPED_TRACE(k);
      AdvancePipelineClock(std::chrono::milliseconds(step.advanceMs));
      if (step.angle >= 0) {
        text = "{\"scene\":{\"timestamp\":" + StampText(step.stamp) + ",\"actors\":[" +
               PosedActorJson("Ann", step.angle) + "]}}";
      }
      Process(text);
      if (step.applied && step.angle >= 0) shown = step.angle;
      EXPECT_NEAR(AngleOf(1), shown, 1e-4);
    }
    EXPECT_EQ(hub_->StreamCounts().reordered.load(), c.reordered);
    EXPECT_EQ(hub_->StreamCounts().repeated.load(), c.repeated);
    EXPECT_EQ(hub_->StreamCounts().newTimelines.load(), c.newTimelines);
  }
  EXPECT_EQ(CountLogs("[Handcast] The live stream's timestamps went back from 10.000 s to 5.033 s"), 1) << AllLogs();
}

// Of a batch, the newest-arrived datagram that the timeline accepts is the
// one applied: a late one that arrived last does not hide the frame before it.
TEST_F(DatagramPipelineTest, BatchTriesNewestArrivedFirstUntilOneIsApplied) {
  StartQuietHub();
  auto posed = [](double stamp, double angle) {
    return "{\"scene\":{\"timestamp\":" + StampText(stamp) + ",\"actors\":[" + PosedActorJson("Ann", angle) + "]}}";
  };
  Process(posed(2.0, 0.1));
  ProcessBatch({{posed(2.0167, 0.2), "127.0.0.1"}, {posed(2.0333, 0.3), "127.0.0.1"}, {posed(1.9, 0.4), "127.0.0.1"}});
  EXPECT_NEAR(AngleOf(1), 0.3, 1e-4);
  EXPECT_EQ(hub_->StreamCounts().reordered.load(), 1u);
  EXPECT_EQ(hub_->SupersededDatagramsForTesting(), 1u);
}

// A gap in the followed stream longer than half a second is told when it
// ends, with the time since the plug-in loaded; shorter ones are not.
TEST_F(DatagramPipelineTest, GapsLongerThanHalfASecondAreLoggedWhenTheyEnd) {
  using std::chrono::milliseconds;
  StartQuietHub();
  Process(FrameJson({"Ann"}));
  MarkLogs();
  AdvancePipelineClock(milliseconds(400));
  Process(FrameJson({"Ann"}));
  AdvancePipelineClock(milliseconds(7000));
  Process(FrameJson({"Ann"}));
  std::vector<std::string> gaps;
  for (const std::string& line : NewLogs()) {
    if (line.rfind("[Handcast] No live-stream data for ", 0) == 0) gaps.push_back(line);
  }
  ASSERT_EQ(gaps.size(), 1u) << AllLogs();
  EXPECT_EQ(gaps[0].rfind("[Handcast] No live-stream data for 7.0 s, until ", 0), 0u) << gaps[0];
  EXPECT_NE(gaps[0].find(" s after loading"), std::string::npos) << gaps[0];
}

TEST_F(DatagramPipelineTest, CompressedStreamWithoutLibraryIsExplainedOnce) {
  LZ4Decompressor::SetCandidatesForTesting({L"no-such-lz4-library"});
  StartQuietHub();
  std::vector<uint8_t> frame = handcast::scene::CompressLz4Frame(FrameJson({"Ann"}));
  std::vector<uint8_t> prefixed(7 + frame.size(), 0);
  std::copy(frame.begin(), frame.end(), prefixed.begin() + 7);
  for (int i = 0; i < 5; ++i) {
    hub_->ProcessDatagram(frame, "127.0.0.1");
    hub_->ProcessDatagram(prefixed, "127.0.0.1");
  }
  EXPECT_EQ(CountLogs("[Handcast] The live stream is LZ4-compressed, but no usable lz4 library was found (looked for: "
                      "no-such-lz4-library), one that offers Unity_LZ4_uncompressSize and Unity_LZ4_decompress. "
                      "Put lz4.dll beside the Handcast plug-in, or set Rokoko Studio's custom stream to plain JSON."),
            1)
      << AllLogs();
  // The binary-data lines of the pipeline itself stay as they are.
  EXPECT_EQ(CountLogs("[Handcast] Binary data detected: "), 10);
}

TEST_F(DatagramPipelineTest, JsonV4LayoutIsNamedOnceAndItsNewtonsGetDevices) {
  StartQuietHub();
  Process("{\"scene\":{\"timestamp\":1,\"actors\":[{\"name\":\"Ann\"}],\"newtons\":[]}}");
  EXPECT_EQ(CountLogs("[Handcast] Reading Rokoko Studio's JSON v4 layout"), 0);
  for (int i = 0; i < 3; ++i) {
    Process(
        "{\"version\":\"3,0\",\"scene\":{\"timestamp\":1,\"actors\":[],"
        "\"newtons\":[{\"name\":\"Ann\",\"joints\":[]},{\"name\":\"Bea\",\"joints\":[]}],\"props\":[],\"characters\":[]"
        "}}");
  }
  EXPECT_EQ(CountLogs("[Handcast] Reading Rokoko Studio's JSON v4 layout (\"newtons\")"), 1) << AllLogs();
  EXPECT_EQ(CountLogs("[Handcast] Created new left hand device for Bea (ID: 3)"), 1) << AllLogs();
  EXPECT_EQ(CountLogs("Set Rokoko Studio's custom stream to JSON v3"), 0);
}

}  // namespace
