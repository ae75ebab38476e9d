// handcast-stream --capture and --replay of captures, as a user runs them, on
// loopback: capture the sender, replay the capture into a second capture,
// and compare the files; replay tcpdump's and Wireshark's captures into a
// socket of the test; the command-line and file errors; Ctrl-C ending a
// capture with its file whole; a damaged record's time refused, and a long
// capture replayed in little memory.
//
// The same on Linux and, under Wine, with the Windows build's tools; only
// Ctrl-C cannot be sent to a Windows child there, and tcpdump's check of the
// headers runs natively.
//
// Each capture listens on a free port (--listen 127.0.0.1:0) and the test
// reads the port from the capture's first line, which it prints once bound:
// nothing is sent before the capture listens, and no wait is timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_receiver.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/winsock.h"
#include "tool_files.h"
#include "tools/stream/capture_file.h"

namespace {

using handcast::capture::Datagram;

// Runs handcast-stream as child processes and checks its exit status, its printed text and the
// bytes it records or sends. Run() covers a process that finishes by itself. A capture is held as
// a Child instead, because its port has to be taken from Line() before a sender can be aimed at
// it, and its Wait() comes after that sender has ended. Read() and Payloads() turn a capture file
// into values that can be compared, while BindReceiver() and Received() play the receiving side
// for replays of stored captures.
const std::string kData = HANDCAST_CAPTURE_DATA;

// The sender as a child process whose output (both streams) the test reads
// line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) wide.push_back(handcast::platform::FromUtf8(argument));
    program_ = std::make_unique<handcast::platform::RunningProgram>(
        handcast::testing::InBinaryFolder(HANDCAST_STREAM_FILE), wide);
  }

  // The next line of output, without its line end; empty at the end.
  std::string Line() {
    std::string line;
    if (!program_->ReadLine(line)) return "";
    text_ += line + "\n";
    return line;
  }

  // Reads the rest of the output and waits for the exit; the exit status.
  int Wait() {
    for (std::string line; program_->ReadLine(line);) text_ += line + "\n";
    return program_->Wait();
  }

  // False where a child cannot be sent Ctrl-C (Windows).
  bool Interrupt() { return program_->Interrupt(); }
  // The most memory the child held resident, once it has ended.
  std::int64_t PeakResidentBytes() const { return program_->PeakResidentBytes(); }
  // False where a child cannot be sent SIGTERM (Windows).
  bool Terminate() { return program_->Terminate(); }
  const std::string& Text() const { return text_; }

 private:
  std::unique_ptr<handcast::platform::RunningProgram> program_;
  std::string text_;
};

// The port in a capture's first line: "capturing datagrams on ADDRESS:P ...".
int ListeningPort(const std::string& line) {
  const std::string marker = "capturing datagrams on ";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return 0;
  const std::size_t colon = line.find(':', at + marker.size());
  if (colon == std::string::npos) return 0;
  return std::atoi(line.c_str() + colon + 1);
}

std::int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// read the test is marked failed but goes on with whatever is in the vector, so callers check the
// size.
std::vector<Datagram> Read(const std::string& path, int port) {
  std::vector<Datagram> datagrams;
  handcast::capture::ReadSummary summary;
  std::string error;
  EXPECT_TRUE(handcast::capture::ReadCapture(path, static_cast<std::uint16_t>(port), datagrams, summary, error))
      << error;
  return datagrams;
}

// Drops the source address and port, so that captures of two different sender processes can be
// compared by bytes and order alone.
std::vector<std::string> Payloads(const std::vector<Datagram>& datagrams) {
  std::vector<std::string> payloads;
  for (const Datagram& datagram : datagrams) payloads.push_back(datagram.payload);
  return payloads;
}

void PutLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A pcapng file (as Wireshark writes it, little-endian, microsecond times) of
// raw IPv4 records, one per datagram, each at its `seconds` since 1970.
std::string Pcapng(const std::vector<std::pair<std::uint64_t, std::string>>& records) {
  std::string file;
  PutLittle(file, 0x0a0d0d0a, 4);  // section header block
  PutLittle(file, 28, 4);
  PutLittle(file, 0x1a2b3c4d, 4);
  PutLittle(file, 1, 2);
  PutLittle(file, 0, 2);
  PutLittle(file, ~std::uint64_t{0}, 8);
  PutLittle(file, 28, 4);
  PutLittle(file, 1, 4);  // interface description block
  PutLittle(file, 20, 4);
  PutLittle(file, 228, 2);  // LINKTYPE_IPV4
  PutLittle(file, 0, 2);
  PutLittle(file, 65535, 4);
  PutLittle(file, 20, 4);
  std::uint16_t identification = 0;
  for (const auto& [seconds, payload] : records) {
    Datagram datagram;
    datagram.source = datagram.destination = htonl(INADDR_LOOPBACK);
    datagram.sourcePort = 50000;
    datagram.destinationPort = 14043;
    datagram.payload = payload;
    std::string packet = handcast::capture::MakeIPv4Packet(datagram, identification++);
    const std::size_t length = packet.size();
    packet.resize((length + 3) / 4 * 4, '\0');
    const std::uint64_t micros = seconds * 1'000'000;
    PutLittle(file, 6, 4);  // enhanced packet block
    PutLittle(file, 32 + packet.size(), 4);
    PutLittle(file, 0, 4);
    PutLittle(file, micros >> 32, 4);
    PutLittle(file, micros & 0xffffffffu, 4);
    PutLittle(file, length, 4);
    PutLittle(file, length, 4);
    file += packet;
    PutLittle(file, 32 + packet.size(), 4);
  }
  return file;
}

class StreamCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Unique among the runs that share the temporary folder.
    scratch_ = ::testing::TempDir() + "handcast_capture_" + test + "_" + std::to_string(std::random_device()());
  }
  void TearDown() override {
    for (const char* suffix : {".a.pcap", ".b.pcap", ".txt", ".jsonl", ".out"}) {
      std::remove((scratch_ + suffix).c_str());
    }
  }

  // A socket of the test on a free loopback port, for replays to reach; its
  // port, 0 when it could not be bound.
  int BindReceiver() {
    receiver_ = std::make_unique<handcast::testing::LoopbackReceiver>(4 << 20);
    return receiver_->Port();
  }

  // The datagrams queued on the test's socket (the sender has exited).
  std::vector<std::string> Received() { return receiver_->ReceiveUntilQuiet(std::chrono::milliseconds(200)); }

  // Blocks until the program exits, so it suits only command lines that end by themselves.
  int Run(const std::vector<std::string>& arguments, std::string& output) {
    Child child(arguments);
    const int status = child.Wait();
    output = child.Text();
    return status;
  }

  std::string scratch_;
  std::unique_ptr<handcast::testing::LoopbackReceiver> receiver_;
};

TEST_F(StreamCaptureTest, CaptureReplayAndCaptureAgainKeepEveryByteInOrder) {
  const std::string first = scratch_ + ".a.pcap";
  const std::string second = scratch_ + ".b.pcap";

  Child capture({"--capture", first, "--listen", "127.0.0.1:0", "--frames", "12", "--duration", "60"});
  const int port = ListeningPort(capture.Line());
  ASSERT_GT(port, 0) << capture.Text();
  std::string output;
  ASSERT_EQ(Run({"--to", "127.0.0.1:" + std::to_string(port), "--frames", "12", "--fps", "200", "--actors", "2",
                 "--lz4", "--prefix", "3"},
                output),
            0)
      << output;
  ASSERT_EQ(capture.Wait(), 0) << capture.Text();
  EXPECT_NE(capture.Text().find("captured 12 datagrams"), std::string::npos) << capture.Text();
  const std::vector<Datagram> sent = Read(first, port);
  ASSERT_EQ(sent.size(), 12u);
  for (const Datagram& datagram : sent) {
    // Bytes as sent: the prefix, then the LZ4 frame's magic number.
    EXPECT_EQ(datagram.payload.substr(0, 7), std::string("\0\0\0\x04\x22\x4D\x18", 7));
    EXPECT_EQ(datagram.source, sent[0].source);
    EXPECT_NE(datagram.sourcePort, 0);
  }

  Child again({"--capture", second, "--listen", "127.0.0.1:0", "--frames", "12", "--duration", "60"});
  const int secondPort = ListeningPort(again.Line());
  ASSERT_GT(secondPort, 0) << again.Text();
  ASSERT_EQ(Run({"--replay", first, "--port", std::to_string(port), "--to", "127.0.0.1:" + std::to_string(secondPort),
                 "--speed", "4"},
                output),
            0)
      << output;
  EXPECT_NE(output.find("sent 12 datagrams"), std::string::npos) << output;
  ASSERT_EQ(again.Wait(), 0) << again.Text();
  const std::vector<Datagram> replayed = Read(second, secondPort);
  EXPECT_EQ(Payloads(replayed), Payloads(sent));

  // tcpdump reads the capture and finds the headers sound (where it runs:
  // not from a Windows build's test).
  if (std::string(HANDCAST_TCPDUMP).empty()) return;
  const std::string text = scratch_ + ".txt";
  const std::string command = std::string(HANDCAST_TCPDUMP) + " -vv -nn -r \"" + first + "\" > \"" + text + "\" 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "tcpdump is needed (scripts/install-deps.sh)";
  std::ifstream file(text);
  std::stringstream lines;
  lines << file.rdbuf();
  const std::string dump = lines.str();
  EXPECT_NE(dump.find("link-type IPV4"), std::string::npos) << dump;
  std::size_t sound = 0;
  for (std::size_t at = dump.find("[udp sum ok]"); at != std::string::npos; at = dump.find("[udp sum ok]", at + 1)) {
    ++sound;
  }
  EXPECT_EQ(sound, 12u) << dump;
  EXPECT_EQ(dump.find("bad"), std::string::npos) << dump;
}

// Listening on every address, the capture records the address each datagram
// was sent to, and a time between its sending and the end of the capture.
TEST_F(StreamCaptureTest, ACaptureRecordsWhereAndWhenEachDatagramArrived) {
  std::vector<std::string> expected;
  std::ifstream lines(kData + "/frames.jsonl");
  for (std::string line; std::getline(lines, line);) expected.push_back(std::string(4, '\0') + line);
  const std::string path = scratch_ + ".a.pcap";
  Child capture({"--capture", path, "--listen", "0.0.0.0:0", "--frames", "3", "--duration", "60"});
  const int port = ListeningPort(capture.Line());
  ASSERT_GT(port, 0) << capture.Text();
  const std::int64_t before = WallClockNs();
  std::string output;
  ASSERT_EQ(Run({"--replay", kData + "/frames.jsonl", "--prefix", "4", "--fps", "100", "--to",
                 "127.0.0.2:" + std::to_string(port)},
                output),
            0)
      << output;
  ASSERT_EQ(capture.Wait(), 0) << capture.Text();
  const std::int64_t after = WallClockNs();
  const std::vector<Datagram> captured = Read(path, port);
  EXPECT_EQ(Payloads(captured), expected);
  std::uint32_t destination = 0;
  ::inet_pton(AF_INET, "127.0.0.2", &destination);
  std::int64_t previous = before;
  for (const Datagram& datagram : captured) {
    EXPECT_EQ(datagram.destination, destination);
    EXPECT_EQ(datagram.destinationPort, port);
    EXPECT_GE(datagram.nanoseconds, previous);
    EXPECT_LE(datagram.nanoseconds, after);
    previous = datagram.nanoseconds;
  }
}

// Ethernet, Linux cooked (SLL, SLL2) and pcapng: the same three frames.
TEST_F(StreamCaptureTest, ReplaysCapturesOfTcpdumpAndWireshark) {
  std::vector<std::string> expected;
  std::ifstream lines(kData + "/frames.jsonl");
  for (std::string line; std::getline(lines, line);) expected.push_back(std::string(4, '\0') + line);
  const int port = BindReceiver();
  ASSERT_GT(port, 0);
  for (const char* file : {"ethernet.pcap", "linux_cooked.pcap", "linux_cooked_v2.pcap", "ethernet.pcapng"}) {
    SCOPED_TRACE(file);
    std::string output;
    ASSERT_EQ(
        Run({"--replay", kData + "/" + file, "--to", "127.0.0.1:" + std::to_string(port), "--speed", "10"}, output), 0)
        << output;
    EXPECT_EQ(Received(), expected);
    EXPECT_NE(output.find("sent 3 datagrams"), std::string::npos) << output;
  }
}

TEST_F(StreamCaptureTest, FilesAndOptionsThatDoNotFitSayWhyInOneLine) {
  std::ofstream(scratch_ + ".txt") << "02:23:37.002362 IP 127.0.0.1.36013 > 127.0.0.1.14043: UDP\n";
  std::ofstream(scratch_ + ".jsonl") << "{\"scene\":{}}\n";
  const std::string capture = kData + "/ethernet.pcap";
  // A capture stopped while it wrote its last record: 10 bytes short.
  {
    std::ifstream whole(capture, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(scratch_ + ".b.pcap", std::ios::binary) << bytes.substr(0, bytes.size() - 10);
  }
  const std::string to = "127.0.0.1:" + std::to_string(BindReceiver());
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"--replay", scratch_ + ".txt"}, 2, "is neither a capture (pcap or pcapng) nor JSON frames"},
      {{"--replay", capture, "--port", "5000"},
       1,
       "holds no UDP datagrams to port 5000 (7 records; UDP datagrams to port 14043 (3), port "
       "5555 (1); choose one with --port)"},
      {{"--replay", capture, "--fps", "30"}, 2, "--fps does not apply"},
      {{"--replay", capture, "--lz4"}, 2, "--lz4 does not apply"},
      {{"--replay", scratch_ + ".jsonl", "--speed", "2"}, 2, "--speed applies to a capture"},
      {{"--speed", "2"}, 2, "--speed applies to a --replay capture; there is no --replay"},
      {{"--replay", capture, "--speed", "0"}, 2, "--speed needs a number above 0"},
      {{"--replay", capture, "--port", "0"}, 2, "--port needs a port from 1 to 65535"},
      {{"--capture", scratch_ + ".a.pcap", "--to", "127.0.0.1:9"}, 2, "--to is for sending; --capture only records"},
      {{"--capture", scratch_ + ".a.pcap", "--replay", capture}, 2, "give one of them"},
      {{"--listen", "127.0.0.1:9"}, 2, "there is no --capture"},
      {{"--capture", scratch_ + ".a.pcap", "--listen", "127.0.0.1:70000"}, 2, "--listen needs a port from 0 to 65535"},
      {{"--capture", "/nonexistent-folder/x.pcap", "--listen", "127.0.0.1:0"},
       1,
       "cannot write the capture \"/nonexistent-folder/x.pcap\""},
      {{"--replay", ::testing::TempDir()}, 1, "is a folder; --replay needs a file"},
      {{"--replay", scratch_ + ".b.pcap", "--to", to},
       0,
       "ends inside its last record (cut off while it was written); the 6 whole records before it are replayed"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& argument : c.arguments) joined += argument + " ";
    SCOPED_TRACE(joined);
    std::string output;
    EXPECT_EQ(Run(c.arguments, output), c.status);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    if (c.status == 1) {
      EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
  }
}

// A damaged pcapng record 9.3e12 s after 1970: in nanoseconds beyond any
// 64-bit integer (undefined behaviour once multiplied, which UBSan reports).
TEST_F(StreamCaptureTest, ARecordWhoseTimeOverflowsNanosecondsIsRefusedInOneLine) {
  // libpcap gives a record's time as the system's struct timeval.
  if (sizeof(timeval{}.tv_sec) < 8) {
    GTEST_SKIP() << "libpcap's record times have 32-bit seconds here (Windows): it cuts such a time down "
                    "before the tool sees it";
  }
  const std::string path = scratch_ + ".a.pcap";
  std::ofstream(path, std::ios::binary) << Pcapng(
      {{1'766'700'000, "{\"first\":1}"}, {9'300'000'000'000, "{\"late\":2}"}, {1'766'700'001, "{}"}});
  std::vector<Datagram> datagrams;
  handcast::capture::ReadSummary summary;
  std::string error;
  EXPECT_FALSE(handcast::capture::ReadCapture(path, 14043, datagrams, summary, error));
  EXPECT_NE(error.find("\"" + path + "\" is damaged at record 2: its time, 9300000000000 s since 1970"),
            std::string::npos)
      << error;

  const int port = BindReceiver();
  ASSERT_GT(port, 0);
  std::string output;
  // --duration bounds a replay that took the record for a time to wait for.
  EXPECT_EQ(Run({"--replay", path, "--to", "127.0.0.1:" + std::to_string(port), "--duration", "10"}, output), 1);
  EXPECT_NE(output.find("is damaged at record 2"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_TRUE(Received().empty());
}

// 200 MB of capture, its datagrams a microsecond apart and replayed at the
// highest speed, so that all are due at once: a replay that read the file
// whole would hold all of it.
TEST_F(StreamCaptureTest, AReplayHoldsLittleMemoryWhateverTheCapturesLength) {
  const std::string path = scratch_ + ".a.pcap";
  constexpr int kDatagrams = 3400;
  constexpr std::size_t kPayload = 60000;
  {
    // One packet written over and over, so that this process holds little
    // either: on Linux a child's peak includes what this process held.
    Datagram datagram;
    datagram.source = datagram.destination = htonl(INADDR_LOOPBACK);
    datagram.destinationPort = 14043;
    datagram.payload.assign(kPayload, 'x');
    const std::string packet = handcast::capture::MakeIPv4Packet(datagram, 1);
    std::string header;
    PutLittle(header, 0xa1b23c4d, 4);  // pcap, nanosecond times
    PutLittle(header, 2, 2);
    PutLittle(header, 4, 2);
    PutLittle(header, 0, 8);
    PutLittle(header, 65535, 4);
    PutLittle(header, 228, 4);  // LINKTYPE_IPV4
    std::ofstream out(path, std::ios::binary);
    out << header;
    for (int i = 0; i < kDatagrams; ++i) {
      std::string record;
      PutLittle(record, 1'766'700'000, 4);
      PutLittle(record, static_cast<std::uint64_t>(i) * 1000, 4);
      PutLittle(record, packet.size(), 4);
      PutLittle(record, packet.size(), 4);
      out << record << packet;
    }
    ASSERT_TRUE(out.good());
  }
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  ASSERT_GT(static_cast<long long>(file.tellg()), 200'000'000LL);

  const int port = BindReceiver();
  ASSERT_GT(port, 0);
  // AddressSanitizer holds freed memory back (256 MB by default) to catch a
  // use after free: that is the sanitizer's memory, not the replay's. Other
  // builds ignore the setting.
#if defined(__SANITIZE_ADDRESS__)
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string before = given != nullptr ? given : "";
  ::setenv("ASAN_OPTIONS", (before + (before.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
#endif
  Child replay({"--replay", path, "--to", "127.0.0.1:" + std::to_string(port), "--speed", "1000"});
#if defined(__SANITIZE_ADDRESS__)
  if (given != nullptr) {
    ::setenv("ASAN_OPTIONS", before.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
#endif
  EXPECT_EQ(replay.Wait(), 0) << replay.Text();
  EXPECT_NE(replay.Text().find("sent " + std::to_string(kDatagrams) + " datagrams"), std::string::npos)
      << replay.Text();
  ASSERT_GE(replay.PeakResidentBytes(), 0) << "this system does not tell a program's peak memory";
  EXPECT_LT(replay.PeakResidentBytes(), 50 * 1024 * 1024)
      << "resident at most " << replay.PeakResidentBytes() << " bytes";
}

TEST_F(StreamCaptureTest, APortInUseIsSaidWithWhatToDo) {
  // The test's own socket occupies the port, so the capture's bind has to fail.
  const int port = BindReceiver();
  ASSERT_GT(port, 0);
  std::string output;
  EXPECT_EQ(Run({"--capture", scratch_ + ".a.pcap", "--listen", "127.0.0.1:" + std::to_string(port)}, output), 1);
  EXPECT_NE(output.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << output;
  EXPECT_NE(output.find("capture where no host listens"), std::string::npos) << output;
  // No file is left for a capture that never started.
  EXPECT_FALSE(std::ifstream(scratch_ + ".a.pcap").good());
}

TEST_F(StreamCaptureTest, CtrlCOrSigtermEndsACaptureWithItsFileWholeAndSaysWhich) {
  const struct Case {
    bool (Child::*stop)();
    const char* said;
  } cases[] = {{&Child::Interrupt, "; stopped by Ctrl-C"}, {&Child::Terminate, "; stopped by SIGTERM"}};
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const std::string path = scratch_ + ".a.pcap";
    Child capture({"--capture", path, "--listen", "127.0.0.1:0"});
    const int port = ListeningPort(capture.Line());
    ASSERT_GT(port, 0) << capture.Text();
    EXPECT_NE(capture.Text().find("Ctrl-C stops"), std::string::npos) << capture.Text();
    std::string output;
    ASSERT_EQ(Run({"--to", "127.0.0.1:" + std::to_string(port), "--frames", "3", "--fps", "200"}, output), 0) << output;
    // The sender has exited, so its datagrams wait on the capture's socket:
    // the signal now must still keep them.
    if (!(capture.*c.stop)()) continue;
    ++sent;
    EXPECT_EQ(capture.Wait(), 0) << capture.Text();
    EXPECT_NE(capture.Text().find("captured 3 datagrams"), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find(c.said), std::string::npos) << capture.Text();
    EXPECT_EQ(Read(path, port).size(), 3u);
  }
  if (sent == 0) GTEST_SKIP() << "this system cannot send Ctrl-C or SIGTERM to a child without a console";
}

TEST_F(StreamCaptureTest, HelpNamesTheCaptureOptions) {
  std::string output;
  ASSERT_EQ(Run({"--help"}, output), 0);
  // Besides option names, the help must mention the capture format, the default listening address
  // and tcpdump.
  for (const char* option :
       {"--capture FILE", "--listen ADDRESS[:PORT]", "--speed X", "--port N", "pcapng", "0.0.0.0:14043", "tcpdump"}) {
    EXPECT_NE(output.find(option), std::string::npos) << option;
  }
}

}  // namespace
