// handcast-stream end to end on loopback: the test binds a UDP socket on an
// ephemeral port of 127.0.0.1, runs the sender as a child process aimed at
// it, and checks the datagrams that arrived. Covers the synthetic scene in
// each encoding (plain, LZ4, prefix, both), --duration, replay with and
// without --loop, the datagram size limit, --help and the command-line
// errors.
//
// The child has exited before the datagrams are read, so every datagram it
// sent is already queued on the socket; a read waits at most two seconds.
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_receiver.h"

namespace {

using nlohmann::json;

// Each test gets its own fixture, so the socket is bound before the first Run and datagrams from
// one test can't be read by another. The usual order in a test is Run, then Receive, which empties
// the queue for the next Run.
class StreamSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.Bound());
    port_ = receiver_.Port();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The port is part of the name because two test processes running at once hold different
    // ports, which keeps their output and replay files apart.
    scratch_ = ::testing::TempDir() + "handcast_stream_" + test + "_" + std::to_string(port_);
  }

  void TearDown() override {
    std::remove((scratch_ + ".out").c_str());
    std::remove((scratch_ + ".jsonl").c_str());
  }

  std::string To() const { return "--to 127.0.0.1:" + std::to_string(port_); }

  // Runs the sender with `arguments`; its exit code, and its output (both
  // streams) in output_.
  int Run(const std::string& arguments) {
    // The path macro is a string literal joined to its neighbours at compile time. `arguments`
    // goes to the shell unquoted so that it splits into words, and callers must quote any value
    // that holds blanks. The redirection order matters: 2>&1 after the file sends stderr to the
    // file as well.
    const std::string command = "\"" HANDCAST_STREAM_PATH "\" " + arguments + " > \"" + scratch_ + ".out\" 2>&1";
    // This call blocks until the child has exited, which both the reading of the output file below
    // and Receive rely on.
    const int status = std::system(command.c_str());
    std::ifstream file(scratch_ + ".out", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    output_ = text.str();
    // A status that isn't a normal exit becomes -1, which matches none of the codes the tests
    // expect (0, 1 and 2).
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The datagrams queued on the socket: `count` of them are expected; one
  // more would be read if it were there.
  std::vector<std::string> Receive(int count) {
    std::vector<std::string> datagrams;
    std::string bytes;
    // With `count` 5, reads 0 to 4 wait up to two seconds each and read 5 doesn't wait. A sixth
    // datagram would make the result 6 long and fail the caller's size check. Receive(0) is a
    // single read without waiting, used to show that nothing was sent.
    for (int i = 0; i <= count; ++i) {
      if (!receiver_.Receive(bytes, nullptr, std::chrono::seconds(i < count ? 2 : 0))) break;
      datagrams.push_back(bytes);
    }
    return datagrams;
  }

  std::string WriteReplayFile(const std::string& text) {
    const std::string path = scratch_ + ".jsonl";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the child opens it. Binary mode keeps "\r\n" exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  handcast::testing::LoopbackReceiver receiver_{8 << 20};
  int port_ = 0;
  std::string scratch_;
  std::string output_;
};

// Decodes one complete LZ4 frame in a single call. Any failure gives an empty string, which the
// caller's check for a leading "{" then reports.
std::string Lz4Decompress(const std::string& frame) {
  LZ4F_dctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) return "";
  std::string out(1 << 20, '\0');
  // Both sizes are in-out values: capacity and input length going in, bytes written and bytes
  // consumed coming out.
  std::size_t outSize = out.size();
  std::size_t inSize = frame.size();
  const std::size_t hint = LZ4F_decompress(context, out.data(), &outSize, frame.data(), &inSize, nullptr);
  LZ4F_freeDecompressionContext(context);
  // A hint of 0 means the frame was decoded to its end. Any other value means that input is cut
  // short or the output didn't fit in the 1 MiB buffer, so a partial result is never returned as
  // text.
  if (LZ4F_isError(hint) || hint != 0) return "";
  out.resize(outSize);
  return out;
}

TEST_F(StreamSenderTest, SendsEachFrameAsOneDatagramInEveryEncoding) {
  struct Case {
    const char* arguments;
    std::size_t prefix;
    bool lz4;
  };
  // Both ways of giving a value, "--prefix 7" and "--prefix=7", are covered, and likewise for
  // --format. The rows without --format expect the same layout as v3.
  const Case cases[] = {
      {"", 0, false},
      {"--lz4", 0, true},
      {"--prefix 7", 7, false},
      {"--lz4 --prefix=7", 7, true},
      {"--format v4", 0, false},
      {"--format=v4 --lz4", 0, true},
      {"--format v3", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Run(To() + " --frames 5 --fps 200 --actors 2 --names Lena,Omar " + c.arguments), 0) << output_;
    EXPECT_NE(output_.find("sent 5 frames"), std::string::npos) << output_;
    const std::vector<std::string> datagrams = Receive(5);
    ASSERT_EQ(datagrams.size(), 5u);
    for (const std::string& datagram : datagrams) {
      // This has to be fatal: it guarantees that the prefix and the four bytes after it exist
      // before the substr calls below cut them out.
      ASSERT_GT(datagram.size(), c.prefix + 4);
      EXPECT_EQ(datagram.substr(0, c.prefix), std::string(c.prefix, '\0'));
      std::string payload = datagram.substr(c.prefix);
      if (c.lz4) {
        // The prefix stays outside the compression, so the LZ4 frame's magic number must come
        // straight after it.
        EXPECT_EQ(payload.substr(0, 4), std::string("\x04\x22\x4D\x18", 4));
        payload = Lz4Decompress(payload);
      }
      // Stops here if decompression gave an empty string, because json::parse would throw on it.
      ASSERT_EQ(payload.substr(0, 1), "{");
      const json document = json::parse(payload);
      const bool v4 = std::string(c.arguments).find("v4") != std::string::npos;
      // In v4 the people are under "newtons" and "actors" is present but empty; in v3 "newtons"
      // must not appear at all.
      EXPECT_EQ(document["scene"].contains("newtons"), v4);
      const json& actors = document["scene"][v4 ? "newtons" : "actors"];
      ASSERT_EQ(actors.size(), 2u);
      EXPECT_EQ(actors[0]["name"], "Lena");
      EXPECT_EQ(actors[1]["name"], "Omar");
      if (v4) {
        EXPECT_TRUE(document["scene"]["actors"].empty());
        EXPECT_EQ(actors[1]["joints"].size(), 71u);
      } else {
        EXPECT_EQ(actors[1]["body"].size(), 63u);
      }
    }
  }
}

TEST_F(StreamSenderTest, DurationSendsTheFramesDueWithinIt) {
  // 0.05 s at 100 frames per second makes 5 frames. One frame too many would be caught by the
  // extra read in Receive.
  ASSERT_EQ(Run(To() + " --duration 0.05 --fps 100"), 0) << output_;
  EXPECT_EQ(Receive(5).size(), 5u);
}

TEST_F(StreamSenderTest, ReplaySendsEachNonEmptyLineAndLoops) {
  // The text mixes a CRLF ending, an empty line, a line of blanks and a last line without a
  // newline. Three frames must come out, the first without its "\r".
  const std::string path = WriteReplayFile(
      "{\"scene\":{\"timestamp\":1}}\r\n\n{\"scene\":{\"timestamp\":2}}\n  \n"
      "{\"scene\":{\"timestamp\":3}}");
  const std::string one = "{\"scene\":{\"timestamp\":1}}";
  const std::string two = "{\"scene\":{\"timestamp\":2}}";
  const std::string three = "{\"scene\":{\"timestamp\":3}}";

  ASSERT_EQ(Run(To() + " --fps 500 --replay \"" + path + "\""), 0) << output_;
  EXPECT_EQ(Receive(3), (std::vector<std::string>{one, two, three}));

  // Seven frames over three lines are two full passes and one line more, so the order is checked
  // across both wrap-arounds. --frames is what ends the looped run.
  ASSERT_EQ(Run(To() + " --fps 500 --loop --frames 7 --replay \"" + path + "\""), 0) << output_;
  EXPECT_EQ(Receive(7), (std::vector<std::string>{one, two, three, one, two, three, one}));
}

TEST_F(StreamSenderTest, TooManyActorsForOneDatagramIsSaidAndNothingSent) {
  // Exit code 1 is for a run that fails after its command line was accepted; a bad command line
  // gives 2.
  EXPECT_EQ(Run(To() + " --frames 2 --fps 200 --actors 6"), 1);
  EXPECT_NE(output_.find("too many actors for one datagram"), std::string::npos) << output_;
  EXPECT_TRUE(Receive(0).empty());

  // Compressed, the same scene fits.
  ASSERT_EQ(Run(To() + " --frames 2 --fps 200 --actors 6 --lz4"), 0) << output_;
  EXPECT_EQ(Receive(2).size(), 2u);
}

TEST_F(StreamSenderTest, UnreadableReplayFileFailsWithTheReason) {
  EXPECT_EQ(Run(To() + " --replay \"" + scratch_ + ".missing\""), 1);
  EXPECT_NE(output_.find("cannot open"), std::string::npos) << output_;

  // Every line here is blank once "\r" and spaces are disregarded, so the file opens but yields no
  // frame, which is an error rather than an empty run.
  const std::string blank = WriteReplayFile("\n \r\n");
  EXPECT_EQ(Run(To() + " --replay \"" + blank + "\""), 1);
  EXPECT_NE(output_.find("holds no frames"), std::string::npos) << output_;
  EXPECT_TRUE(Receive(0).empty());
}

TEST_F(StreamSenderTest, NamesAreTakenWithoutTheBlanksAroundThem) {
  // Only the blanks at the ends of a name go; the one inside "Ann Marie" stays. No --actors is
  // given, so the number of actors must follow from the number of names.
  const struct Case {
    const char* names;
    std::vector<std::string> actors;
  } cases[] = {
      {"Ann,Lee", {"Ann", "Lee"}},
      {"Ann, Lee", {"Ann", "Lee"}},
      {" Ann ,\tLee\t", {"Ann", "Lee"}},
      {"Ann Marie, Lee", {"Ann Marie", "Lee"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    ASSERT_EQ(Run(To() + " --frames 1 --names \"" + c.names + "\""), 0) << output_;
    const std::vector<std::string> datagrams = Receive(1);
    ASSERT_EQ(datagrams.size(), 1u);
    const json document = json::parse(datagrams[0]);
    std::vector<std::string> actors;
    for (const json& actor : document["scene"]["actors"]) actors.push_back(actor["name"]);
    EXPECT_EQ(actors, c.actors);
  }
}

TEST_F(StreamSenderTest, HelpExplainsEveryOption) {
  ASSERT_EQ(Run("--help"), 0);
  // The last two entries are defaults, not options: the help must state the target address and the
  // frame rate used when none is given.
  for (const char* option : {"--to", "--fps", "--frames", "--duration", "--actors", "--names", "--format", "--lz4",
                             "--prefix", "--replay", "--loop", "--help", "127.0.0.1:14043", "default 60"}) {
    EXPECT_NE(output_.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(Run("-h"), 0);
}

TEST_F(StreamSenderTest, BadCommandLineExitsWithTwoAndSaysWhy) {
  struct Case {
    std::string arguments;
    const char* message;
  };
  const std::string to = To();
  // Messages are matched by a fragment, so one text such as "--fps needs" serves zero, a word, a
  // value too large and nan. The last three rows leave out `to` because --to itself is what they
  // get wrong.
  const Case cases[] = {
      {to + " --bogus", "unknown option \"--bogus\""},
      {to + " stray", "unexpected argument \"stray\""},
      {to + " --fps 0", "--fps needs"},
      {to + " --fps fast", "--fps needs"},
      {to + " --fps 20000", "--fps needs"},
      {to + " --fps nan", "--fps needs"},
      {to + " --frames", "--frames needs a value"},
      {to + " --frames 0", "--frames needs"},
      {to + " --frames 2.5", "--frames needs"},
      {to + " --duration -1", "--duration needs"},
      {to + " --actors 0", "--actors needs"},
      {to + " --actors 1001", "--actors needs"},
      {to + " --names a,b,c --actors 2", "3 names for 2 actors"},
      {to + " --format v5", "--format needs v3 or v4"},
      {to + " --prefix -1", "--prefix needs"},
      {to + " --prefix 70000", "--prefix needs"},
      {to + " --lz4=yes", "--lz4 takes no value"},
      {to + " --loop", "--loop"},
      {to + " --replay x.jsonl --actors 2", "--replay"},
      {"--to 127.0.0.1:70000", "port from 1 to 65535"},
      {"--to 127.0.0.1:", "port from 1 to 65535"},
      {"--to :14043", "--to needs HOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Run(c.arguments), 2);
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    EXPECT_NE(output_.find("--help"), std::string::npos) << output_;
  }
  // One read after the loop is enough for all cases, since a datagram sent to this port by any of
  // them would still be queued.
  EXPECT_TRUE(Receive(0).empty());
}

}  // namespace
