// Capture files through libpcap: reading pcap and pcapng, writing pcap.
#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/stream/capture_file.h"

namespace handcast::capture {

namespace {

constexpr int kLinkIPv4 = 228;  // LINKTYPE_IPV4, what the writer stores
// The largest IPv4 packet, and so the largest record written.
constexpr int kSnapLength = 65535;

std::string LinkTypeName(int linkType) {
  const char* name = pcap_datalink_val_to_name(linkType);
  const char* description = pcap_datalink_val_to_description(linkType);
  std::string text = std::to_string(linkType);
  if (name != nullptr) text += " (" + std::string(name);
  if (description != nullptr) text += std::string(name != nullptr ? ", " : " (") + description;
  if (name != nullptr || description != nullptr) text += ")";
  return text;
}

}  // namespace

bool CapturesAvailable() { return true; }

const char* CapturesUnavailableReason() { return ""; }

bool ReadCapture(const std::string& path, std::uint16_t port, std::vector<Datagram>& out, ReadSummary& summary,
                 std::string& error) {
  char message[PCAP_ERRBUF_SIZE] = "";
  pcap_t* file = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, message);
  if (file == nullptr) {
    error = "cannot read the capture \"" + path + "\": " + message;
    return false;
  }
  const int linkType = pcap_datalink(file);
  if (!LinkTypeIsRead(linkType)) {
    error = "the capture \"" + path + "\" has link type " + LinkTypeName(linkType) +
            ", which is not read here (Ethernet, Linux cooked, raw IP and loopback are)";
    pcap_close(file);
    return false;
  }
  Reassembly fragments;
  pcap_pkthdr* header = nullptr;
  const unsigned char* bytes = nullptr;
  int result = 0;
  while ((result = pcap_next_ex(file, &header, &bytes)) == 1) {
    const std::int64_t ns =
        static_cast<std::int64_t>(header->ts.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(header->ts.tv_usec);
    TakePacket(linkType, bytes, header->caplen, ns, port, fragments, out, summary);
  }
  summary.incompleteFragments += static_cast<std::int64_t>(fragments.Pending());
  if (result == PCAP_ERROR) {
    // libpcap reports a record cut short at the end of the file (a capture
    // that was killed while writing) this way too; what came before is good.
    const std::string reason = pcap_geterr(file);
    pcap_close(file);
    if (reason.find("truncated") != std::string::npos && summary.packets > 0) {
      summary.endCut = true;
      return true;
    }
    error = "the capture \"" + path + "\" is damaged after " + std::to_string(summary.packets) + " records: " + reason;
    return false;
  }
  pcap_close(file);
  return true;
}

struct CaptureWriter::State {
  pcap_t* dead = nullptr;
  pcap_dumper_t* dumper = nullptr;
  std::string path;
  std::uint16_t identification = 0;
};

CaptureWriter::CaptureWriter() : state_(new State) {}

CaptureWriter::~CaptureWriter() {
  std::string ignored;
  Close(ignored);
}

bool CaptureWriter::Open(const std::string& path, std::string& error) {
  state_->dead = pcap_open_dead_with_tstamp_precision(kLinkIPv4, kSnapLength, PCAP_TSTAMP_PRECISION_NANO);
  if (state_->dead == nullptr) {
    error = "libpcap cannot make a raw IPv4 capture";
    return false;
  }
  state_->dumper = pcap_dump_open(state_->dead, path.c_str());
  if (state_->dumper == nullptr) {
    // libpcap's message starts with the path again.
    std::string reason = pcap_geterr(state_->dead);
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    error = "cannot write the capture \"" + path + "\": " + reason;
    pcap_close(state_->dead);
    state_->dead = nullptr;
    return false;
  }
  state_->path = path;
  return true;
}

bool CaptureWriter::Write(const Datagram& datagram, std::string& error) {
  const std::string packet = MakeIPv4Packet(datagram, state_->identification++);
  pcap_pkthdr header;
  std::memset(&header, 0, sizeof header);
  // With nanosecond precision libpcap takes tv_usec as nanoseconds.
  header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(datagram.nanoseconds / 1'000'000'000);
  header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(datagram.nanoseconds % 1'000'000'000);
  header.caplen = static_cast<bpf_u_int32>(packet.size());
  header.len = header.caplen;
  pcap_dump(reinterpret_cast<unsigned char*>(state_->dumper), &header,
            reinterpret_cast<const unsigned char*>(packet.data()));
  if (pcap_dump_flush(state_->dumper) != 0) {
    error = "writing the capture \"" + state_->path + "\" failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CaptureWriter::Close(std::string& error) {
  bool good = true;
  if (state_->dumper != nullptr) {
    FILE* file = pcap_dump_file(state_->dumper);
    good = pcap_dump_flush(state_->dumper) == 0 && std::ferror(file) == 0;
    if (!good) error = "writing the capture \"" + state_->path + "\" failed";
    pcap_dump_close(state_->dumper);
    state_->dumper = nullptr;
  }
  if (state_->dead != nullptr) {
    pcap_close(state_->dead);
    state_->dead = nullptr;
  }
  return good;
}

}  // namespace handcast::capture
