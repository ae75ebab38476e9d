// Capture files in process: telling a capture from JSON lines; reading the
// stream out of captures that tcpdump and Wireshark's editcap wrote
// (tests/data/capture, see its README.md), from every link type, with IPv4
// fragments put back together; writing and reading back; and the replay
// schedule, checked through a pacer that records when each send was due
// rather than by timing anything.
#include <gtest/gtest.h>

// Before libpcap's header, which defines SOCKET as a macro on POSIX systems.
#include "platform/winsock.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/stream/capture_file.h"
#include "tools/stream/capture_replay.h"

namespace {

using handcast::capture::Datagram;
using handcast::capture::FileKind;
using handcast::capture::ReadSummary;
using handcast::capture::Reassembly;

// The directory is set by the build through a macro and has no trailing slash here, so each use
// adds "/" and the file name.
const std::string kData = HANDCAST_CAPTURE_DATA;

// Binary mode keeps line ends and NUL bytes as they are on disk. A file that cannot be opened
// gives an empty string rather than an error, so a wrong path shows up as a failed size or kind
// check in the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The fixtures' frames, as the sender sent them: a 4-byte zero prefix before
// each line of frames.jsonl (the second line is 3,961 bytes, so it crossed
// the fixtures' 1,500-byte MTU in three IPv4 fragments).
std::vector<std::string> FixturePayloads() {
  std::vector<std::string> payloads;
  std::string text = ReadFile(kData + "/frames.jsonl");
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    // The newline itself is left out: the second payload is 4 + 3,961 = 3,965 bytes, the size the
    // read test asserts before it compares anything.
    payloads.push_back(std::string(4, '\0') + text.substr(begin, end - begin));
    begin = end + 1;
  }
  return payloads;
}

// The result stays in network byte order, as inet_pton writes it, so it is compared with a
// datagram's address fields directly and not with a host-order number.
std::uint32_t Address(const char* text) {
  std::uint32_t address = 0;
  ::inet_pton(AF_INET, text, &address);
  return address;
}

// The destination port is the one these tests ask the reader for, so a packet made from this
// datagram passes the port filter unless a test changes it. The time defaults to 0 for tests that
// do not look at it.
Datagram MakeDatagram(std::string payload, std::int64_t ns = 0) {
  Datagram datagram;
  datagram.nanoseconds = ns;
  datagram.source = Address("192.168.7.21");
  datagram.sourcePort = 50123;
  datagram.destination = Address("192.168.7.40");
  datagram.destinationPort = 14043;
  datagram.payload = std::move(payload);
  return datagram;
}

// Takes int rather than char so that values above 0x7f can stand in the braces without a narrowing
// error.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Runs a single record through a reassembly of its own, so no fragment carries over from one call
// to the next. Tests that need that state across records call TakePacket themselves. Counts are
// added to the caller's summary.
std::vector<Datagram> Take(int linkType, const std::string& record, ReadSummary& summary) {
  Reassembly fragments;
  std::vector<Datagram> out;
  handcast::capture::TakePacket(linkType, reinterpret_cast<const unsigned char*>(record.data()), record.size(), 0,
                                14043, fragments, out, summary);
  return out;
}

TEST(CaptureSniff, TellsCapturesJsonLinesAndNeither) {
  struct Case {
    const char* name;
    std::string head;
    FileKind kind;
  };
  // The pcap magic number is written in the byte order of the capturing machine, hence both
  // orders. The pcapng mark consists of line-break bytes alone, the same bytes that may stand
  // before JSON lines, so the capture marks have to be told apart from blank lines. The NUL case
  // passes its length, 7 characters plus the NUL, because a plain literal would end before it.
  const Case cases[] = {
      {"pcap, little-endian microseconds", Bytes({0xd4, 0xc3, 0xb2, 0xa1, 2, 0}), FileKind::kCapture},
      {"pcap, big-endian microseconds", Bytes({0xa1, 0xb2, 0xc3, 0xd4, 0, 2}), FileKind::kCapture},
      {"pcap, little-endian nanoseconds", Bytes({0x4d, 0x3c, 0xb2, 0xa1}), FileKind::kCapture},
      {"pcapng", Bytes({0x0a, 0x0d, 0x0d, 0x0a, 0x1c, 0, 0, 0}), FileKind::kCapture},
      {"JSON lines", "{\"scene\":{}}\n{\"scene\":{}}\n", FileKind::kJsonLines},
      {"JSON lines after blank lines and a BOM", "\xEF\xBB\xBF\r\n  {\"scene\":{}}", FileKind::kJsonLines},
      {"only blanks (reported as holding no frames)", "\n \r\n", FileKind::kJsonLines},
      {"tcpdump's text output", "02:23:37.002362 IP 127.0.0.1.36013 > 127.0.0.1.14043: UDP", FileKind::kNeither},
      {"CSV of the host", "device,frame,time\n", FileKind::kNeither},
      {"gzip", Bytes({0x1f, 0x8b, 0x08, 0}), FileKind::kNeither},
      {"text with a NUL byte", std::string("{\"a\":1}\0", 8), FileKind::kNeither},
      {"three bytes", "\xd4\xc3\xb2", FileKind::kNeither},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handcast::capture::Sniff(c.head), c.kind);
  }
  // The real tools' files, whole.
  for (const char* file : {"ethernet.pcap", "ethernet.pcapng", "raw_ip.pcap"}) {
    SCOPED_TRACE(file);
    // Here the whole file is passed rather than its first bytes: the answer must not depend on how
    // much follows the mark.
    EXPECT_EQ(handcast::capture::Sniff(ReadFile(kData + "/" + file)), FileKind::kCapture);
  }
  EXPECT_EQ(handcast::capture::Sniff(ReadFile(kData + "/frames.jsonl")), FileKind::kJsonLines);
}

TEST(CaptureRead, FindsTheStreamInCapturesOfTcpdumpAndWireshark) {
  // The captures hold the same three sends, so one list of payloads, built from the JSON lines and
  // not from any capture, serves as the expected result for every file.
  const std::vector<std::string> expected = FixturePayloads();
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(expected[1].size(), 3965u);

  // Filled from the first file of the list; the times of the other four are compared with it.
  std::vector<Datagram> ethernet;
  for (const char* file :
       {"ethernet.pcap", "ethernet.pcapng", "raw_ip.pcap", "linux_cooked.pcap", "linux_cooked_v2.pcap"}) {
    SCOPED_TRACE(file);
    std::vector<Datagram> datagrams;
    ReadSummary summary;
    std::string error;
    ASSERT_TRUE(handcast::capture::ReadCapture(kData + "/" + file, 14043, datagrams, summary, error)) << error;
    ASSERT_EQ(datagrams.size(), 3u);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(datagrams[i].payload, expected[i]);
      EXPECT_EQ(datagrams[i].source, Address("127.0.0.1"));
      EXPECT_EQ(datagrams[i].destinationPort, 14043);
      // The sender's port is not pinned to a number; it just has to be the same for the three
      // datagrams. For the fragmented one this also shows that the port was taken from the first
      // piece, the one that carries the UDP header.
      EXPECT_EQ(datagrams[i].sourcePort, datagrams[0].sourcePort);
      if (i > 0) {
        EXPECT_GT(datagrams[i].nanoseconds, datagrams[i - 1].nanoseconds);
      }
    }
    // Besides the stream: one datagram to port 5555, and one over IPv6 to
    // the stream's port, which is not the IPv4 stream.
    EXPECT_EQ(summary.otherPorts, (std::map<std::uint16_t, std::int64_t>{{5555, 1}}));
    EXPECT_EQ(summary.otherTraffic, 1);
    EXPECT_EQ(summary.truncated, 0);
    EXPECT_EQ(summary.incompleteFragments, 0);
    // editcap keeps the times; the cooked captures were other tcpdump
    // processes on the same packets, with the kernel's times to a few us.
    if (ethernet.empty()) {
      ethernet = datagrams;
    } else {
      for (std::size_t i = 0; i < datagrams.size(); ++i) {
        // The tolerance is 20,000 ns, or 20 us. Converting to double costs little beside it:
        // present-day times in nanoseconds since 1970 lie between 2^60 and 2^61, where doubles are
        // 256 ns apart.
        EXPECT_NEAR(static_cast<double>(datagrams[i].nanoseconds), static_cast<double>(ethernet[i].nanoseconds), 20e3);
      }
    }
  }
}

TEST(CaptureRead, PacketsCutByTheSnapLengthAreCountedNotKept) {
  // tcpdump -s 600: the small frames are whole, the fragmented one is not.
  std::vector<Datagram> datagrams;
  ReadSummary summary;
  std::string error;
  ASSERT_TRUE(handcast::capture::ReadCapture(kData + "/ethernet_snap600.pcap", 14043, datagrams, summary, error))
      << error;
  const std::vector<std::string> expected = FixturePayloads();
  ASSERT_EQ(datagrams.size(), 2u);
  EXPECT_EQ(datagrams[0].payload, expected[0]);
  EXPECT_EQ(datagrams[1].payload, expected[2]);
  // The count is of records, not datagrams. The second frame is 3,965 + 8 = 3,973 bytes of UDP,
  // sent as pieces of 1,480, 1,480 and 1,013 bytes; each is longer than 600 bytes, so each of the
  // three records was cut.
  EXPECT_EQ(summary.truncated, 3);
}

TEST(CaptureRead, EveryLinkTypeLeadsToTheSameDatagram) {
  // The length is given because the payload starts with NULs, where a plain literal would end. The
  // 14 bytes are the two NULs, 11 characters of JSON and the literal's closing NUL.
  const Datagram sent = MakeDatagram(std::string("\0\0{\"scene\":1}", 14));
  // One IPv4 packet is shared by the whole table, so a case can differ from the next just in the
  // link header put before it.
  const std::string ip = handcast::capture::MakeIPv4Packet(sent, 7);
  const std::string ipv4Type = Bytes({0x08, 0x00});
  // Destination and source address, six bytes each; the Ethernet type or a VLAN tag follows
  // directly.
  const std::string macs(12, '\x11');
  struct Case {
    const char* name;
    int linkType;
    std::string header;
  };
  // Each VLAN tag puts four bytes before the real type, so the reader has to step over one or two
  // of them. Linux cooked keeps the type in the last two of its 16 bytes, v2 in the first two of
  // its 20. The DLT_NULL family number is in the capturing machine's byte order, so 2 must be
  // understood both ways round; DLT_LOOP fixes it to network order. DLT_RAW's own number depends
  // on the platform, while files store 101, hence both.
  const Case cases[] = {
      {"Ethernet", DLT_EN10MB, macs + ipv4Type},
      {"Ethernet, 802.1Q tagged", DLT_EN10MB, macs + Bytes({0x81, 0x00, 0x00, 0x05}) + ipv4Type},
      {"Ethernet, 802.1ad and 802.1Q tagged", DLT_EN10MB,
       macs + Bytes({0x88, 0xa8, 0, 1, 0x81, 0x00, 0, 5}) + ipv4Type},
      {"Linux cooked", DLT_LINUX_SLL, Bytes({0, 0, 0, 1, 0, 6}) + std::string(8, '\x22') + ipv4Type},
      {"Linux cooked v2", DLT_LINUX_SLL2, ipv4Type + Bytes({0, 0, 0, 0, 0, 2, 0, 1, 0, 6}) + std::string(8, '\x22')},
      {"raw IP", DLT_RAW, ""},
      {"raw IP, LINKTYPE_RAW", 101, ""},
      {"raw IPv4", DLT_IPV4, ""},
      {"loopback of a little-endian machine (Npcap)", DLT_NULL, Bytes({2, 0, 0, 0})},
      {"loopback of a big-endian machine", DLT_NULL, Bytes({0, 0, 0, 2})},
      {"OpenBSD loopback", DLT_LOOP, Bytes({0, 0, 0, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // LinkTypeIsRead and TakePacket must agree: a type the first accepts has to yield the datagram
    // from the second.
    EXPECT_TRUE(handcast::capture::LinkTypeIsRead(c.linkType));
    ReadSummary summary;
    const std::vector<Datagram> out = Take(c.linkType, c.header + ip, summary);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, sent.payload);
    EXPECT_EQ(out[0].source, sent.source);
    EXPECT_EQ(out[0].destination, sent.destination);
    EXPECT_EQ(out[0].sourcePort, sent.sourcePort);
  }
}

TEST(CaptureRead, WhatIsNotAnIPv4DatagramToThePortIsSkipped) {
  const std::string ip = handcast::capture::MakeIPv4Packet(MakeDatagram("{}"), 1);
  const std::string macs(12, '\x11');
  std::string tcp = ip;
  // Byte 9 of the IPv4 header is the protocol, and 6 is TCP. The checksums of the altered packets
  // are left as they were, so the cases rely on the reader not checking them.
  tcp[9] = 6;
  std::string toOtherPort = handcast::capture::MakeIPv4Packet(MakeDatagram("{}"), 2);
  // Offset 22 is the 20-byte IPv4 header plus 2, the high byte of the destination port: 14043 is
  // 0x36db, which turns into 0x13db, or 5083.
  toOtherPort[22] = 0x13;  // port 0x13xx
  std::string shortUdpLength = ip;
  shortUdpLength[24] = 0;
  shortUdpLength[25] = 4;  // less than the UDP header itself
  struct Case {
    const char* name;
    int linkType;
    std::string record;
    bool otherPort;
  };
  const Case cases[] = {
      {"IPv6 over Ethernet", DLT_EN10MB, macs + Bytes({0x86, 0xdd}) + std::string(60, '\x60'), false},
      {"ARP", DLT_EN10MB, macs + Bytes({0x08, 0x06}) + std::string(28, '\0'), false},
      {"TCP", DLT_RAW, tcp, false},
      {"IPv6 loopback", DLT_NULL, Bytes({30, 0, 0, 0}) + std::string(48, '\x60'), false},
      {"a record shorter than an IPv4 header", DLT_RAW, ip.substr(0, 12), false},
      {"a UDP length below 8", DLT_RAW, shortUdpLength, false},
      {"UDP to another port", DLT_RAW, toOtherPort, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadSummary summary;
    EXPECT_TRUE(Take(c.linkType, c.record, summary).empty());
    // A skipped record still counts as a packet, and it lands in exactly one of the two tallies
    // below: UDP to another port under that port, the rest as other traffic.
    EXPECT_EQ(summary.packets, 1);
    EXPECT_EQ(summary.otherTraffic, c.otherPort ? 0 : 1);
    EXPECT_EQ(summary.otherPorts.size(), c.otherPort ? 1u : 0u);
  }
  // The counterpart of the table of link types that are read; the same type makes ReadCapture
  // refuse a whole file in FilesThatCannotBeReadSayWhy.
  EXPECT_FALSE(handcast::capture::LinkTypeIsRead(DLT_IEEE802_11));
}

// The IPv4 fragments of `datagram`'s packet, each carrying `size` bytes of
// the UDP datagram (a multiple of 8, as IPv4 requires), with `id`.
std::vector<std::string> Fragment(const Datagram& datagram, std::size_t size, std::uint16_t id) {
  const std::string whole = handcast::capture::MakeIPv4Packet(datagram, id);
  // The packet's header has no options, so 20 bytes are the whole of it. Each piece gets a copy,
  // and the common identification in it is what lets the reader match the pieces. The header
  // checksum is not redone after the edits below, so the tests rely on a reader that does not
  // check it.
  const std::string header = whole.substr(0, 20);
  // Starts with the 8-byte UDP header, so the ports and the UDP length are in the first piece
  // alone.
  const std::string udp = whole.substr(20);
  std::vector<std::string> fragments;
  for (std::size_t at = 0; at < udp.size(); at += size) {
    std::string piece = header + udp.substr(at, size);
    const bool more = at + size < udp.size();
    // The total length field covers the header and this piece, not the original packet; a reader
    // that trusts it would otherwise see a cut record.
    const std::size_t total = piece.size();
    piece[2] = static_cast<char>(total >> 8);
    piece[3] = static_cast<char>(total & 0xff);
    // The field holds the more-fragments bit and the offset in units of 8 bytes. With pieces of
    // 1,480 bytes the second of three gets 0x2000 | 185 = 0x20b9, and the last, at 2,960, just 370
    // = 0x0172. The last piece is the one without the bit, which tells the reader the full size.
    const std::size_t flags = (more ? 0x2000 : 0) | at / 8;
    piece[6] = static_cast<char>(flags >> 8);
    piece[7] = static_cast<char>(flags & 0xff);
    fragments.push_back(piece);
  }
  return fragments;
}

TEST(CaptureRead, IPv4FragmentsArePutBackTogetherInAnyOrder) {
  std::string big(4000, '\0');
  // The pattern makes misplaced pieces visible: a byte 1,480 places further on differs by 125 or
  // 126 modulo 256, so two swapped pieces could not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  const Datagram one = MakeDatagram(big);
  Datagram two = MakeDatagram(big.substr(100, 2900));
  two.sourcePort = 50999;
  // With its UDP header the datagram is 4,008 bytes, cut into 1,480, 1,480 and 1,048.
  const std::vector<std::string> a = Fragment(one, 1480, 41);  // 3 pieces
  // 2,908 bytes, cut into 1,480 and 1,428. The identification and the source port differ from the
  // first datagram's.
  const std::vector<std::string> b = Fragment(two, 1480, 42);  // 2 pieces
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 2u);
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<std::string> payloads;
    std::size_t pending;
  };
  // Datagrams come out in the order they are completed, not the order they began: in the
  // interleaved case the second is whole at the fourth record and the first at the fifth. A
  // repeated piece must neither complete a datagram early nor deliver it twice.
  const Case cases[] = {
      {"in order", {a[0], a[1], a[2]}, {one.payload}, 0},
      {"last piece first", {a[2], a[0], a[1]}, {one.payload}, 0},
      {"reversed", {a[2], a[1], a[0]}, {one.payload}, 0},
      {"a piece twice", {a[0], a[1], a[1], a[2]}, {one.payload}, 0},
      {"two datagrams interleaved", {a[0], b[1], a[1], b[0], a[2]}, {two.payload, one.payload}, 0},
      {"a piece missing", {a[0], a[2]}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One reassembly for all records of a case, since the pieces have to find each other across
    // calls.
    Reassembly fragments;
    std::vector<Datagram> out;
    ReadSummary summary;
    for (const std::string& record : c.records) {
      handcast::capture::TakePacket(DLT_RAW, reinterpret_cast<const unsigned char*>(record.data()), record.size(), 0,
                                    14043, fragments, out, summary);
    }
    std::vector<std::string> payloads;
    for (const Datagram& datagram : out) payloads.push_back(datagram.payload);
    EXPECT_EQ(payloads, c.payloads);
    // Zero also shows that a completed datagram leaves nothing behind, including after a repeated
    // piece.
    EXPECT_EQ(fragments.Pending(), c.pending);
  }
}

TEST(CaptureRead, FragmentsThatNeverCompleteAreGivenUpAfterThirtySeconds) {
  // 3,008 bytes with the UDP header make three pieces of 1,480, 1,480 and 48.
  const std::vector<std::string> a = Fragment(MakeDatagram(std::string(3000, 'x')), 1480, 9);
  Reassembly fragments;
  std::vector<Datagram> out;
  ReadSummary summary;
  // The age of a piece is measured by the capture times passed in here, so the test can let 31
  // seconds go by without waiting.
  const auto take = [&](const std::string& record, std::int64_t ns) {
    handcast::capture::TakePacket(DLT_RAW, reinterpret_cast<const unsigned char*>(record.data()), record.size(), ns,
                                  14043, fragments, out, summary);
  };
  take(a[0], 0);
  // A later datagram with the same identification must not be completed
  // with the stale first piece.
  take(a[2], 31'000'000'000);
  EXPECT_TRUE(out.empty());
  // The first piece was given up and counted. The piece that came after 31 seconds then opened an
  // entry of its own, and that is the one still pending below.
  EXPECT_EQ(summary.incompleteFragments, 1);
  EXPECT_EQ(fragments.Pending(), 1u);
}

// The ones'-complement sum of an IPv4 header with its checksum is 0xffff.
TEST(CaptureWrite, HeadersCarryLengthsAndChecksumsThatAddUp) {
  const Datagram datagram = MakeDatagram("{\"odd length\":1}");
  const std::string packet = handcast::capture::MakeIPv4Packet(datagram, 0x1234);
  // 20 bytes of IPv4 header, 8 of UDP header and 16 of payload give 44; the two length fields
  // checked below are then 44 and 24.
  ASSERT_EQ(packet.size(), 28 + datagram.payload.size());
  const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
  // Adds big-endian 16-bit words, with a zero byte after an odd last one, and folds the carries
  // back in. The start value lets a second call continue from an earlier sum, which the UDP check
  // needs for its pseudo-header.
  const auto sum = [](const unsigned char* bytes, std::size_t length, std::uint32_t start) {
    std::uint32_t total = start;
    for (std::size_t i = 0; i < length; i += 2) {
      total += static_cast<std::uint32_t>(bytes[i] << 8) | (i + 1 < length ? bytes[i + 1] : 0);
    }
    while (total >> 16) total = (total & 0xffff) + (total >> 16);
    return total;
  };
  // Version 4 and a header of five 32-bit words, which is the 20 bytes without options that
  // Fragment cuts off.
  EXPECT_EQ(p[0], 0x45);
  EXPECT_EQ((p[2] << 8) | p[3], static_cast<int>(packet.size()));
  EXPECT_EQ((p[4] << 8) | p[5], 0x1234);
  EXPECT_EQ(p[9], 17);
  EXPECT_EQ(sum(p, 20, 0), 0xffffu);
  EXPECT_EQ((p[20] << 8) | p[21], 50123);
  EXPECT_EQ((p[22] << 8) | p[23], 14043);
  EXPECT_EQ((p[24] << 8) | p[25], static_cast<int>(packet.size() - 20));
  // The pseudo-header: addresses, protocol, UDP length.
  const std::uint32_t pseudo = sum(p + 12, 8, 17 + static_cast<std::uint32_t>(packet.size() - 20));
  EXPECT_EQ(sum(p + 20, packet.size() - 20, pseudo), 0xffffu);
}

class CaptureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture that run at the same time in
    // separate processes do not write over each other's file.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path_ = ::testing::TempDir() + "handcast_capture_" + test + ".pcap";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // A pcap file of `linkType` holding `records`.
  void WriteRaw(int linkType, const std::vector<std::string>& records) {
    // A handle without a device or file behind it; it just supplies the link type and snap length
    // for the file header.
    pcap_t* dead = pcap_open_dead(linkType, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path_.c_str());
    // A fatal assertion here returns from this helper alone; the calling test goes on and then
    // fails on the file it cannot read.
    ASSERT_NE(dumper, nullptr);
    for (const std::string& record : records) {
      pcap_pkthdr header = {};
      // Equal lengths mark the record as not cut by a snap length; otherwise the reader would
      // count it as truncated.
      header.caplen = header.len = static_cast<bpf_u_int32>(record.size());
      pcap_dump(reinterpret_cast<unsigned char*>(dumper), &header,
                reinterpret_cast<const unsigned char*>(record.data()));
    }
    // Closing flushes the records to disk, so the file is complete when the test reads it, and it
    // comes before the handle the dumper was opened from is closed.
    pcap_dump_close(dumper);
    pcap_close(dead);
  }

  std::string path_;
};

TEST_F(CaptureFileTest, WrittenDatagramsReadBackByteForByteWithTheirTimes) {
  std::string lz4WithPrefix = std::string("\0\0\0", 3) + "\x04\x22\x4D\x18" + std::string(40, '\xff');
  // The largest payload an IPv4 UDP datagram can carry: 65,535 less 20 bytes of IPv4 header and 8
  // of UDP header.
  std::string largest(65507, '\0');
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i % 253);
  std::vector<Datagram> written = {
      MakeDatagram(lz4WithPrefix, 1'766'700'000'123'456'789),
      MakeDatagram("{\"scene\":{}}", 1'766'700'000'140'123'001),
      MakeDatagram(largest, 1'766'700'001'000'000'000),
      MakeDatagram("", 1'766'700'001'016'666'667),
  };
  // A source unlike the defaults, so that a writer or reader using a fixed address or port would
  // show.
  written[1].source = Address("10.1.2.3");
  written[1].sourcePort = 14044;
  {
    handcast::capture::CaptureWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path_, error)) << error;
    for (const Datagram& datagram : written) ASSERT_TRUE(writer.Write(datagram, error)) << error;
    // The writer is closed, and its result checked, before the file is read back: an error in
    // writing out the last bytes would otherwise go unseen.
    ASSERT_TRUE(writer.Close(error)) << error;
  }
  std::vector<Datagram> read;
  ReadSummary summary;
  std::string error;
  ASSERT_TRUE(handcast::capture::ReadCapture(path_, 14043, read, summary, error)) << error;
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].payload, written[i].payload);
    // Exact to the nanosecond: a file with microsecond times would lose the last three digits,
    // such as the 789 of the first datagram.
    EXPECT_EQ(read[i].nanoseconds, written[i].nanoseconds);
    EXPECT_EQ(read[i].source, written[i].source);
    EXPECT_EQ(read[i].sourcePort, written[i].sourcePort);
    EXPECT_EQ(read[i].destination, written[i].destination);
  }
  // What Wireshark is told: raw IPv4, nanosecond times.
  char message[PCAP_ERRBUF_SIZE];
  pcap_t* file = pcap_open_offline_with_tstamp_precision(path_.c_str(), PCAP_TSTAMP_PRECISION_NANO, message);
  ASSERT_NE(file, nullptr) << message;
  EXPECT_EQ(pcap_datalink(file), DLT_IPV4);
  EXPECT_EQ(pcap_get_tstamp_precision(file), PCAP_TSTAMP_PRECISION_NANO);
  pcap_close(file);
}

TEST_F(CaptureFileTest, FilesThatCannotBeReadSayWhy) {
  const std::string ip = handcast::capture::MakeIPv4Packet(MakeDatagram("{}"), 1);
  struct Case {
    const char* name;
    int linkType;  // -1: `bytes` as the file
    std::string bytes;
    const char* message;
  };
  // The 24-byte header of a little-endian pcap file, version 2.4, with a limit of 65,535 bytes a
  // record and Ethernet as link type. The case that uses it adds a record header whose lengths are
  // 0x7f000000, far over that limit.
  const std::string pcapHeader =
      Bytes({0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0});
  const Case cases[] = {
      {"Wi-Fi link type", DLT_IEEE802_11, ip, "link type 105 (IEEE802_11"},
      {"a record longer than the file's limit", -1,
       pcapHeader + Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0, 0, 0, 0x7f}), "damaged"},
      {"a pcapng that ends in its header", -1, Bytes({0x0a, 0x0d, 0x0d, 0x0a, 0x1c, 0, 0}), "cannot read the capture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.linkType >= 0) {
      WriteRaw(c.linkType, {c.bytes});
    } else {
      // The temporary stream closes at the end of the statement, so the bytes are on disk before
      // ReadCapture opens the file.
      std::ofstream(path_, std::ios::binary) << c.bytes;
    }
    std::vector<Datagram> read;
    ReadSummary summary;
    std::string error;
    EXPECT_FALSE(handcast::capture::ReadCapture(path_, 14043, read, summary, error));
    // Part of the message is compared, so the rest of the wording may change; the path must be in
    // it in each case.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find(path_), std::string::npos) << error;
  }
}

TEST_F(CaptureFileTest, ACaptureKilledWhileWritingKeepsItsWholeRecords) {
  const std::string first = handcast::capture::MakeIPv4Packet(MakeDatagram("{\"first\":1}"), 1);
  const std::string second = handcast::capture::MakeIPv4Packet(MakeDatagram("{\"second\":2}"), 2);
  WriteRaw(DLT_RAW, {first, second});
  std::string bytes = ReadFile(path_);
  // The second packet is 28 + 12 = 40 bytes, so its record header stays whole and 35 bytes of data
  // are left.
  bytes.resize(bytes.size() - 5);  // the last record cut short
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  std::vector<Datagram> read;
  ReadSummary summary;
  std::string error;
  // A file that simply ends inside a record still reads as a success, with the records before the
  // cut; a record with an impossible length, as in the test above, is a failure.
  ASSERT_TRUE(handcast::capture::ReadCapture(path_, 14043, read, summary, error)) << error;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].payload, "{\"first\":1}");
}

// A pacer whose clock stands at the last time asked for, plus any lateness a
// case injects; it records each time a send was due.
class RecordingPacer final : public handcast::capture::Pacer {
 public:
  double Now() override { return now_; }
  bool SleepUntil(double seconds) override {
    // Checked before the time is recorded, so a refused wait leaves no entry: StopAfter(1) grants
    // the first wait and refuses the second, and due holds one time.
    if (stopAfter_ >= 0 && static_cast<int>(due.size()) >= stopAfter_) return false;
    due.push_back(seconds);
    // A due time already past does not turn the clock back, as a real sleep would return at once.
    now_ = std::max(now_, seconds);
    // The index is that of the wait just recorded. The lateness is added after the due time is
    // stored, so it shows in Now() and in later due times, not in this one.
    if (lateAt_ == static_cast<int>(due.size()) - 1) now_ += lateBy_;
    return true;
  }
  void LateAt(int index, double seconds) {
    lateAt_ = index;
    lateBy_ = seconds;
  }
  void StopAfter(int count) { stopAfter_ = count; }

  std::vector<double> due;

 private:
  double now_ = 0;
  int lateAt_ = -1;
  double lateBy_ = 0;
  int stopAfter_ = -1;
};

std::vector<Datagram> Timed(const std::vector<std::int64_t>& ns) {
  std::vector<Datagram> datagrams;
  for (std::size_t i = 0; i < ns.size(); ++i) {
    datagrams.push_back(MakeDatagram("frame " + std::to_string(i), ns[i]));
  }
  return datagrams;
}

// A size mismatch ends this helper but not the calling test, which goes on to its own checks.
void ExpectTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // One nanosecond of slack, for the rounding when times are divided by the speed.
    EXPECT_NEAR(actual[i], expected[i], 1e-9) << "send " << i;
  }
}

TEST(CaptureReplay, EachSendIsDueAtItsOffsetInTheCapture) {
  // Irregular times, as a real network delivers them (60/s with jitter and
  // a gap), from an arbitrary start.
  const std::int64_t t0 = 1'766'700'000'000'000'000;
  const std::vector<Datagram> datagrams =
      Timed({t0, t0 + 16'700'000, t0 + 33'100'000, t0 + 51'000'000, t0 + 250'000'000});
  struct Case {
    const char* name;
    double speed;
    std::vector<double> due;
  };
  // Each due time is the offset from the first datagram divided by the speed: the last, at 250 ms,
  // is due at 0.125 s at double speed and at 1 s at a quarter. The arbitrary start drops out.
  const Case cases[] = {
      {"at its own speed", 1, {0, 0.0167, 0.0331, 0.051, 0.25}},
      {"twice as fast", 2, {0, 0.00835, 0.01655, 0.0255, 0.125}},
      {"at a quarter", 0.25, {0, 0.0668, 0.1324, 0.204, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPacer pacer;
    std::vector<std::string> sent;
    handcast::capture::ReplayPlan plan;
    plan.speed = c.speed;
    const auto result = handcast::capture::PlayCapture(datagrams, plan, pacer, [&](const std::string& payload) {
      sent.push_back(payload);
      return true;
    });
    ExpectTimes(pacer.due, c.due);
    EXPECT_EQ(sent, (std::vector<std::string>{"frame 0", "frame 1", "frame 2", "frame 3", "frame 4"}));
    EXPECT_EQ(result.sent, 5);
    EXPECT_FALSE(result.stopped);
  }
}

TEST(CaptureReplay, LimitsLoopsAndStopsFollowTheSchedule) {
  const std::vector<Datagram> three = Timed({5'000'000'000, 5'100'000'000, 5'300'000'000});
  struct Case {
    const char* name;
    std::vector<Datagram> datagrams;
    handcast::capture::ReplayPlan plan;
    int stopAfter;
    std::vector<double> due;
  };
  handcast::capture::ReplayPlan looped;
  looped.loop = true;
  // The limit counts over all passes, not per pass: two passes of three, then the first send of a
  // third.
  looped.maxDatagrams = 7;
  handcast::capture::ReplayPlan first2;
  first2.maxDatagrams = 2;
  handcast::capture::ReplayPlan within;
  // Falls between the second send at 0.1 s and the third at 0.3 s, so the third is left out.
  within.duration = 0.25;
  handcast::capture::ReplayPlan loopedOne = looped;
  loopedOne.maxDatagrams = 3;
  // In the last case the second datagram is stamped 100 ms before the first; it is due at once, at
  // 0 and not at -0.1, and the third is still measured from the first: 1.2 - 1.0 = 0.2 s.
  const Case cases[] = {
      // A pass lasts 0.3 s plus the mean interval of 0.15 s.
      {"looped", three, looped, -1, {0, 0.1, 0.3, 0.45, 0.55, 0.75, 0.9}},
      {"--frames", three, first2, -1, {0, 0.1}},
      {"--duration", three, within, -1, {0, 0.1}},
      {"Ctrl-C", three, handcast::capture::ReplayPlan{}, 1, {0}},
      {"one datagram, looped at 60/s", Timed({42}), loopedOne, -1, {0, 1.0 / 60, 2.0 / 60}},
      {"a clock that stepped back keeps the order",
       Timed({1'000'000'000, 900'000'000, 1'200'000'000}),
       handcast::capture::ReplayPlan{},
       -1,
       {0, 0, 0.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPacer pacer;
    if (c.stopAfter >= 0) pacer.StopAfter(c.stopAfter);
    std::int64_t sends = 0;
    const auto result = handcast::capture::PlayCapture(c.datagrams, c.plan, pacer, [&](const std::string&) {
      ++sends;
      return true;
    });
    ExpectTimes(pacer.due, c.due);
    EXPECT_EQ(result.sent, static_cast<std::int64_t>(c.due.size()));
    // Reaching a limit is a normal end; stopped is set just where the pacer refused a wait.
    EXPECT_EQ(result.stopped, c.stopAfter >= 0);
    EXPECT_EQ(sends, result.sent);
  }
}

TEST(CaptureReplay, LatenessIsReportedAndAStallMovesTheRestInsteadOfABurst) {
  const std::vector<Datagram> datagrams = Timed({0, 100'000'000, 200'000'000, 300'000'000});
  {
    SCOPED_TRACE("a send 3 ms late");
    RecordingPacer pacer;
    // A small delay is reported but leaves the schedule alone: the third send is still due at 0.2
    // s, so delays of this size do not add up.
    pacer.LateAt(1, 0.003);
    const auto result = handcast::capture::PlayCapture(datagrams, {}, pacer, [](const std::string&) { return true; });
    ExpectTimes(pacer.due, {0, 0.1, 0.2, 0.3});
    EXPECT_NEAR(result.worstLateness, 0.003, 1e-9);
  }
  {
    SCOPED_TRACE("a 5 s stall before the second send");
    RecordingPacer pacer;
    // After the stall the clock stands at 0.1 + 5 = 5.1 s. The rest keeps its spacing of 0.1 s
    // from there, at 5.2 and 5.3, instead of going out at once to catch up.
    pacer.LateAt(1, 5);
    handcast::capture::PlayCapture(datagrams, {}, pacer, [](const std::string&) { return true; });
    ExpectTimes(pacer.due, {0, 0.1, 5.2, 5.3});
  }
  {
    SCOPED_TRACE("failed sends are counted");
    RecordingPacer pacer;
    int calls = 0;
    const auto result =
        handcast::capture::PlayCapture(datagrams, {}, pacer, [&](const std::string&) { return ++calls % 2 == 0; });
    // Calls 1 and 3 fail, 2 and 4 succeed: a failed send does not end the replay, and it is
    // counted apart from the sent ones.
    EXPECT_EQ(result.sent, 2);
    EXPECT_EQ(result.failed, 2);
  }
}

// A capture read as the replay goes: a file that fails to read on, or that
// holds nothing when read again for the next pass of a loop.
class ScriptedSource final : public handcast::capture::DatagramSource {
 public:
  ScriptedSource(std::vector<Datagram> first, std::vector<Datagram> later, std::string failure)
      : first_(std::move(first)), later_(std::move(later)), failure_(std::move(failure)) {}
  bool Rewind(std::string&) override {
    // The first call selects the first list, each later one the other. Rewind has to come before
    // Next, since no list is selected until then.
    pass_ = passes++ == 0 ? &first_ : &later_;
    next_ = 0;
    return true;
  }
  bool Next(Datagram& out, std::string& error) override {
    if (next_ < pass_->size()) {
      out = (*pass_)[next_++];
      return true;
    }
    // False with an empty error means the end of the file, false with a text means a failure. The
    // failure belongs to the first pass; later passes just end.
    if (pass_ == &first_) error = failure_;
    return false;
  }
  int passes = 0;

 private:
  std::vector<Datagram> first_, later_;
  std::string failure_;
  const std::vector<Datagram>* pass_ = nullptr;
  std::size_t next_ = 0;
};

TEST(CaptureReplay, AFileThatFailsOrEmptiesDuringTheReplayEndsIt) {
  const std::vector<Datagram> three = Timed({0, 100'000'000, 200'000'000});
  handcast::capture::CaptureTiming timing;
  // The timing is taken from the full capture before playing, as if an earlier read had gone
  // through; the sources below then deliver less than it promises.
  for (const Datagram& datagram : three) handcast::capture::AddToTiming(timing, datagram);
  handcast::capture::ReplayPlan looped;
  looped.loop = true;
  {
    SCOPED_TRACE("damaged after two records");
    ScriptedSource source({three[0], three[1]}, three, "the capture \"x.pcap\" is damaged after 2 records");
    RecordingPacer pacer;
    int sends = 0;
    const auto result = handcast::capture::PlayCapture(source, timing, looped, pacer, [&](const std::string&) {
      ++sends;
      return true;
    });
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(result.error, "the capture \"x.pcap\" is damaged after 2 records");
    // Although the plan loops, the file is not read again after a failure: the second list is
    // full, so a second pass would have sent more.
    EXPECT_EQ(source.passes, 1);
  }
  {
    SCOPED_TRACE("empty when read again");
    ScriptedSource source(three, {}, "");
    RecordingPacer pacer;
    const auto result =
        handcast::capture::PlayCapture(source, timing, looped, pacer, [](const std::string&) { return true; });
    // The second pass finds nothing and ends the replay without an error. Were an empty pass not
    // an end, a loop without limits would rewind forever.
    EXPECT_EQ(result.sent, 3);
    EXPECT_TRUE(result.error.empty());
    EXPECT_EQ(source.passes, 2);
  }
}

}  // namespace
