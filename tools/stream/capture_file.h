// Capture files of the raw stream for handcast-stream: telling a capture from
// a file of JSON lines, reading the UDP datagrams to one port out of a pcap or
// pcapng file as tcpdump, Wireshark or this tool write it, and writing what
// arrives on a port as a pcap file that those tools open.
//
// What is written: link type raw IPv4 (LINKTYPE_IPV4), each datagram behind
// an IPv4 and a UDP header with real lengths and checksums, the sender's
// address and port as source, the address and port it arrived at as
// destination, nanosecond arrival times. What is read: Ethernet (with VLAN
// tags), Linux cooked (SLL and SLL2), raw IP and BSD/Npcap loopback link
// types; IPv4 fragments are put back together, since a frame of the stream is
// larger than an Ethernet packet and arrives in pieces on a real network.
//
// Thread contract: none; every call stands alone, and a CaptureWriter belongs
// to the thread that uses it.
#ifndef HANDCAST_TOOLS_STREAM_CAPTURE_FILE_H_
#define HANDCAST_TOOLS_STREAM_CAPTURE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace handcast::capture {

// One UDP datagram of a capture. Addresses are IPv4 in network byte order,
// ports in host order.
struct Datagram {
  std::int64_t nanoseconds = 0;  // arrival time, since the Unix epoch
  std::uint32_t source = 0;
  std::uint16_t sourcePort = 0;
  std::uint32_t destination = 0;
  std::uint16_t destinationPort = 0;
  std::string payload;  // the bytes as sent: prefix and LZ4 included
};

enum class FileKind { kCapture, kJsonLines, kNeither };

// What a replay file is, from its first bytes (64 KB or all of a shorter
// file): a capture by its pcap or pcapng magic number; JSON lines when it is
// text (no NUL byte) whose first non-blank character is '{', or holds only
// blanks (which the JSON lines reader reports as empty).
FileKind Sniff(const std::string& head);

// Whether this build reads and writes capture files (the Windows desk tools
// are built without libpcap).
bool CapturesAvailable();
// Why not, in one sentence, where they are not.
const char* CapturesUnavailableReason();

// What a capture held besides the datagrams that were kept.
struct ReadSummary {
  std::int64_t packets = 0;                          // records in the file
  std::int64_t otherTraffic = 0;                     // not IPv4 UDP (ARP, IPv6, TCP, ...)
  std::int64_t truncated = 0;                        // cut short by the capture's snap length
  std::int64_t incompleteFragments = 0;              // datagrams whose fragments never all came
  std::map<std::uint16_t, std::int64_t> otherPorts;  // UDP datagrams to other ports
  bool endCut = false;                               // the file ends inside a record (a capture stopped while it wrote)
};

// Reads the UDP datagrams to one port from a pcap or pcapng file, record by
// record, so that what it holds stays small whatever the file's length.
class CaptureReader {
 public:
  CaptureReader();
  ~CaptureReader();  // closes the file
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // False with `error` set (one line, naming the file) when the file cannot
  // be read or has a link type that is not read here.
  bool Open(const std::string& path, std::uint16_t port, std::string& error);
  // The next datagram to the port, in file order. False at the end of the
  // file, with `error` empty; or with `error` set (one line, naming the file)
  // when the rest cannot be read: damaged before its end, or a record whose
  // time lies outside what nanoseconds since 1970 in 64 bits hold. A last
  // record cut short ends the file, as a capture killed while writing does.
  bool Next(Datagram& out, std::string& error);
  // What the records read so far held besides the datagrams.
  const ReadSummary& Summary() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads every UDP datagram to `port` from the pcap or pcapng file at `path`,
// in file order, as CaptureReader does; false with `error` set where it
// fails.
bool ReadCapture(const std::string& path, std::uint16_t port, std::vector<Datagram>& out, ReadSummary& summary,
                 std::string& error);

// Whether records of link type `linkType` (a pcap DLT_ value) are read.
bool LinkTypeIsRead(int linkType);

// The same on the link-layer bytes of one record (`linkType` a pcap DLT_
// value), for the reader and for tests: appends the datagram to `out` when
// the record completes a UDP datagram to `port`. `fragments` carries IPv4
// fragments between records of one file.
class Reassembly;
void TakePacket(int linkType, const unsigned char* bytes, std::size_t captured, std::int64_t nanoseconds,
                std::uint16_t port, Reassembly& fragments, std::vector<Datagram>& out, ReadSummary& summary);

// Pending IPv4 fragments, keyed by source, destination and identification.
class Reassembly {
 public:
  Reassembly();
  ~Reassembly();
  Reassembly(const Reassembly&) = delete;
  Reassembly& operator=(const Reassembly&) = delete;

  // The number of datagrams still waiting for fragments.
  std::size_t Pending() const;

 private:
  friend void TakePacket(int, const unsigned char*, std::size_t, std::int64_t, std::uint16_t, Reassembly&,
                         std::vector<Datagram>&, ReadSummary&);
  struct State;
  std::unique_ptr<State> state_;
};

// The IPv4 packet (20-byte header, no options) and UDP header around
// `datagram.payload`, with lengths and both checksums, as the writer stores
// it. `identification` numbers the packets of one capture.
std::string MakeIPv4Packet(const Datagram& datagram, std::uint16_t identification);

// Writes datagrams as they arrive to a pcap file of raw IPv4 packets.
class CaptureWriter {
 public:
  CaptureWriter();
  ~CaptureWriter();  // closes the file
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Creates (or replaces) the file. False with `error` set when it cannot.
  bool Open(const std::string& path, std::string& error);
  // Appends one record and flushes it to the file, so that a capture that is
  // killed keeps every datagram written before. False when the write failed.
  bool Write(const Datagram& datagram, std::string& error);
  // Flushes and closes; false when the last writes failed.
  bool Close(std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace handcast::capture

#endif  // HANDCAST_TOOLS_STREAM_CAPTURE_FILE_H_
