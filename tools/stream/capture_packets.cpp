// The packet side of capture files, free of libpcap so that every build has
// it: telling a capture from JSON lines, taking UDP datagrams out of link-layer
// records (with IPv4 reassembly), and the IPv4/UDP headers the writer stores.
#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "tools/stream/capture_file.h"

namespace handcast::capture {

namespace {

// pcap's DLT_ values for the link types read here (as pcap_datalink() gives
// them; raw IP has 12 on most systems, 14 on OpenBSD, 101 as a file's
// LINKTYPE_RAW).
constexpr int kLinkNull = 0;
constexpr int kLinkEthernet = 1;
constexpr int kLinkRaw = 12;
constexpr int kLinkRawOpenBsd = 14;
constexpr int kLinkRawFile = 101;
constexpr int kLinkLoop = 108;
constexpr int kLinkLinuxSll = 113;
constexpr int kLinkIPv4 = 228;
constexpr int kLinkLinuxSll2 = 276;

constexpr std::uint16_t kEtherIPv4 = 0x0800;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88a8;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::size_t kUdpHeader = 8;
// Fragments of one datagram that have not all come within this time are
// given up, as an IPv4 stack does (Linux waits 30 s).
constexpr std::int64_t kFragmentTimeoutNs = 30'000'000'000;
// So that a damaged or hostile file cannot hold unbounded memory.
constexpr std::size_t kMaxPendingDatagrams = 256;

std::uint16_t Big16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t Little32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t Big32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// The one's-complement sum of `bytes` folded into 16 bits, added to `sum`.
std::uint32_t AddOnesComplement(std::uint32_t sum, const unsigned char* bytes, std::size_t length) {
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += Big16(bytes + i);
  if (length % 2 == 1) sum += static_cast<std::uint32_t>(bytes[length - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return sum;
}

void PutBig16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value >> 8);
  out[at + 1] = static_cast<char>(value & 0xff);
}

// Where the IPv4 packet starts in a record of `linkType`, or false when the
// record carries something else (or the link type is not one read here).
bool FindIPv4(int linkType, const unsigned char* bytes, std::size_t captured, std::size_t& offset) {
  switch (linkType) {
    case kLinkEthernet: {
      std::size_t at = 12;
      while (captured >= at + 2 && (Big16(bytes + at) == kEtherVlan || Big16(bytes + at) == kEtherQinQ)) {
        at += 4;
      }
      if (captured < at + 2 || Big16(bytes + at) != kEtherIPv4) return false;
      offset = at + 2;
      return true;
    }
    case kLinkLinuxSll:
      if (captured < 16 || Big16(bytes + 14) != kEtherIPv4) return false;
      offset = 16;
      return true;
    case kLinkLinuxSll2:
      if (captured < 20 || Big16(bytes) != kEtherIPv4) return false;
      offset = 20;
      return true;
    case kLinkNull:
    case kLinkLoop: {
      // The address family of the capturing machine, in its byte order for
      // DLT_NULL, in network order for DLT_LOOP; AF_INET is 2 everywhere.
      if (captured < 4) return false;
      const std::uint32_t family = linkType == kLinkLoop ? Big32(bytes) : std::min(Little32(bytes), Big32(bytes));
      if (family != 2) return false;
      offset = 4;
      return true;
    }
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRawFile:
    case kLinkIPv4:
      offset = 0;
      return captured >= 1 && (bytes[0] >> 4) == 4;
    default:
      return false;
  }
}

}  // namespace

bool LinkTypeIsRead(int linkType) {
  switch (linkType) {
    case kLinkNull:
    case kLinkEthernet:
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRawFile:
    case kLinkLoop:
    case kLinkLinuxSll:
    case kLinkIPv4:
    case kLinkLinuxSll2:
      return true;
    default:
      return false;
  }
}

FileKind Sniff(const std::string& head) {
  if (head.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    const std::uint32_t magic = Big32(p);
    // pcap in either byte order, microsecond and nanosecond, and the
    // "modified" pcap of old Linux tools; pcapng's section header block.
    for (const std::uint32_t known :
         {0xa1b2c3d4u, 0xd4c3b2a1u, 0xa1b23c4du, 0x4d3cb2a1u, 0xa1b2cd34u, 0x34cdb2a1u, 0x0a0d0d0au}) {
      if (magic == known) return FileKind::kCapture;
    }
  }
  if (head.find('\0') != std::string::npos) return FileKind::kNeither;
  std::size_t start = 0;
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  const std::size_t first = head.find_first_not_of(" \t\r\n", start);
  if (first == std::string::npos || head[first] == '{') return FileKind::kJsonLines;
  return FileKind::kNeither;
}

struct Reassembly::State {
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>;
  struct Pending {
    std::int64_t firstNs = 0;
    std::map<std::size_t, std::string> pieces;  // by byte offset
    std::size_t total = 0;                      // known once the last piece came
    bool haveLast = false;
  };
  std::map<Key, Pending> pending;
};

Reassembly::Reassembly() : state_(new State) {}
Reassembly::~Reassembly() = default;
std::size_t Reassembly::Pending() const { return state_->pending.size(); }

void TakePacket(int linkType, const unsigned char* bytes, std::size_t captured, std::int64_t nanoseconds,
                std::uint16_t port, Reassembly& fragments, std::vector<Datagram>& out, ReadSummary& summary) {
  ++summary.packets;
  std::size_t at = 0;
  if (!FindIPv4(linkType, bytes, captured, at) || captured < at + 20) {
    ++summary.otherTraffic;
    return;
  }
  const unsigned char* ip = bytes + at;
  const std::size_t available = captured - at;
  const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
  const std::size_t totalLength = Big16(ip + 2);
  if ((ip[0] >> 4) != 4 || headerLength < 20 || totalLength < headerLength) {
    ++summary.otherTraffic;
    return;
  }
  if (ip[9] != kProtocolUdp) {
    ++summary.otherTraffic;
    return;
  }
  if (available < totalLength) {
    // Cut short by the snap length (or a damaged record): what is missing
    // cannot be made up, and a shortened payload must not be sent as if whole.
    ++summary.truncated;
    return;
  }

  Datagram datagram;
  datagram.nanoseconds = nanoseconds;
  std::memcpy(&datagram.source, ip + 12, 4);
  std::memcpy(&datagram.destination, ip + 16, 4);
  const std::uint16_t flags = Big16(ip + 6);
  const bool moreFragments = (flags & 0x2000) != 0;
  const std::size_t fragmentOffset = static_cast<std::size_t>(flags & 0x1fff) * 8;
  std::string udp(reinterpret_cast<const char*>(ip + headerLength), totalLength - headerLength);

  if (moreFragments || fragmentOffset > 0) {
    auto& state = *fragments.state_;
    // Give up on datagrams whose fragments are overdue, and on the oldest
    // when too many wait.
    for (auto it = state.pending.begin(); it != state.pending.end();) {
      if (nanoseconds - it->second.firstNs > kFragmentTimeoutNs) {
        ++summary.incompleteFragments;
        it = state.pending.erase(it);
      } else {
        ++it;
      }
    }
    const Reassembly::State::Key key{datagram.source, datagram.destination, Big16(ip + 4)};
    auto found = state.pending.find(key);
    if (found == state.pending.end()) {
      if (state.pending.size() >= kMaxPendingDatagrams) {
        auto oldest = std::min_element(state.pending.begin(), state.pending.end(), [](const auto& a, const auto& b) {
          return a.second.firstNs < b.second.firstNs;
        });
        state.pending.erase(oldest);
        ++summary.incompleteFragments;
      }
      found = state.pending.emplace(key, Reassembly::State::Pending{}).first;
      found->second.firstNs = nanoseconds;
    }
    Reassembly::State::Pending& entry = found->second;
    if (!moreFragments) {
      entry.haveLast = true;
      entry.total = fragmentOffset + udp.size();
    }
    entry.pieces[fragmentOffset] = std::move(udp);
    if (!entry.haveLast) return;
    // Complete when the pieces cover 0 to the end without a gap (a repeated
    // or overlapping piece is taken as it lies, its bytes written over).
    std::string whole;
    for (const auto& [offset, piece] : entry.pieces) {
      if (offset > whole.size()) return;
      if (offset + piece.size() > whole.size()) whole.resize(offset + piece.size());
      std::memcpy(whole.data() + offset, piece.data(), piece.size());
    }
    if (whole.size() < entry.total) return;
    whole.resize(entry.total);
    state.pending.erase(found);
    udp = std::move(whole);
  }

  if (udp.size() < kUdpHeader) {
    ++summary.otherTraffic;
    return;
  }
  const auto* header = reinterpret_cast<const unsigned char*>(udp.data());
  const std::size_t udpLength = Big16(header + 4);
  if (udpLength < kUdpHeader || udpLength > udp.size()) {
    ++summary.otherTraffic;
    return;
  }
  datagram.sourcePort = Big16(header);
  datagram.destinationPort = Big16(header + 2);
  if (datagram.destinationPort != port) {
    ++summary.otherPorts[datagram.destinationPort];
    return;
  }
  datagram.payload = udp.substr(kUdpHeader, udpLength - kUdpHeader);
  out.push_back(std::move(datagram));
}

bool ReadCapture(const std::string& path, std::uint16_t port, std::vector<Datagram>& out, ReadSummary& summary,
                 std::string& error) {
  CaptureReader reader;
  if (!reader.Open(path, port, error)) return false;
  Datagram datagram;
  while (reader.Next(datagram, error)) out.push_back(std::move(datagram));
  summary = reader.Summary();
  return error.empty();
}

std::string MakeIPv4Packet(const Datagram& datagram, std::uint16_t identification) {
  const std::size_t udpLength = kUdpHeader + datagram.payload.size();
  const std::size_t total = 20 + udpLength;
  std::string packet(20 + kUdpHeader, '\0');
  packet[0] = 0x45;  // version 4, 20-byte header
  PutBig16(packet, 2, static_cast<std::uint16_t>(total));
  PutBig16(packet, 4, identification);
  packet[8] = 64;  // time to live
  packet[9] = static_cast<char>(kProtocolUdp);
  std::memcpy(&packet[12], &datagram.source, 4);
  std::memcpy(&packet[16], &datagram.destination, 4);
  const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
  PutBig16(packet, 10, static_cast<std::uint16_t>(~AddOnesComplement(0, p, 20)));

  PutBig16(packet, 20, datagram.sourcePort);
  PutBig16(packet, 22, datagram.destinationPort);
  PutBig16(packet, 24, static_cast<std::uint16_t>(udpLength));
  packet += datagram.payload;
  // The UDP checksum covers a pseudo-header of addresses, protocol and
  // length, then the UDP header and payload; 0 means "none", so a sum that
  // comes out as 0 is sent as 0xffff.
  unsigned char pseudo[12];
  std::memcpy(pseudo, &datagram.source, 4);
  std::memcpy(pseudo + 4, &datagram.destination, 4);
  pseudo[8] = 0;
  pseudo[9] = kProtocolUdp;
  pseudo[10] = static_cast<unsigned char>(udpLength >> 8);
  pseudo[11] = static_cast<unsigned char>(udpLength & 0xff);
  std::uint32_t sum = AddOnesComplement(0, pseudo, sizeof pseudo);
  p = reinterpret_cast<const unsigned char*>(packet.data());
  sum = AddOnesComplement(sum, p + 20, udpLength);
  std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
  if (checksum == 0) checksum = 0xffff;
  PutBig16(packet, 26, checksum);
  return packet;
}

}  // namespace handcast::capture
