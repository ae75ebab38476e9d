// Capture files through libpcap: reading pcap and pcapng, writing pcap.
#include <pcap/pcap.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/stream/capture_file.h"

namespace handcast::capture {

namespace {

// Reads and writes capture files through libpcap handles held in each class's State. The reader's
// Open accepts a file only if its link type can be decoded; Next then pulls records and passes
// them to TakePacket until one completes a datagram for the wanted port. The writer turns each
// datagram into an IPv4 packet with MakeIPv4Packet and dumps it as one record. Open must succeed
// before Next or Write is called, as both use the handles unchecked.
constexpr int kLinkIPv4 = 228;  // LINKTYPE_IPV4, what the writer stores
// The largest IPv4 packet, and so the largest record written.
constexpr int kSnapLength = 65535;

// Either lookup may give null for a number libpcap does not know, so the brackets are built from
// what is there: 1 gives "1 (EN10MB, Ethernet)", an unknown 999 just "999".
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

// Seconds since 1970 that still fit 64-bit nanoseconds, with room for the
// fraction (the year 2262).
constexpr long long kLatestSecond = (INT64_MAX - 999'999'999) / 1'000'000'000;

// The record's time in nanoseconds since 1970; false when that does not fit
// (a damaged record: libpcap reads pcapng times up to 2^64 units).
bool RecordNanoseconds(const pcap_pkthdr& header, std::int64_t& ns) {
  // With nanosecond precision libpcap gives tv_usec as nanoseconds.
  const long long seconds = static_cast<long long>(header.ts.tv_sec);
  const long long fraction = static_cast<long long>(header.ts.tv_usec);
  // The largest time let through is 9223372035 s plus 999999999 ns, which makes
  // 9223372035999999999 and stays below INT64_MAX, so the sum below cannot overflow.
  if (seconds < 0 || seconds > kLatestSecond || fraction < 0 || fraction > 999'999'999) return false;
  ns = static_cast<std::int64_t>(seconds) * 1'000'000'000 + static_cast<std::int64_t>(fraction);
  return true;
}

struct CaptureReader::State {
  pcap_t* file = nullptr;
  std::string path;
  std::uint16_t port = 0;
  int linkType = 0;
  Reassembly fragments;
  ReadSummary summary;
  std::vector<Datagram> taken;  // what the last record completed
  bool ended = false;
};

CaptureReader::CaptureReader() : state_(new State) {}

CaptureReader::~CaptureReader() {
  if (state_->file != nullptr) pcap_close(state_->file);
}

const ReadSummary& CaptureReader::Summary() const { return state_->summary; }

bool CaptureReader::Open(const std::string& path, std::uint16_t port, std::string& error) {
  char message[PCAP_ERRBUF_SIZE] = "";
  // Nanosecond precision makes libpcap scale microsecond files too, so RecordNanoseconds can treat
  // every fraction alike.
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
  // The state takes the handle only once the link type is accepted; after a failed Open the
  // destructor does not close it a second time.
  state_->file = file;
  state_->path = path;
  state_->port = port;
  state_->linkType = linkType;
  return true;
}

// False means either the end or a failure, and only a failure sets the error. ReadCapture tells
// them apart by whether the error is empty, so the caller should pass in an empty string.
bool CaptureReader::Next(Datagram& out, std::string& error) {
  State& state = *state_;
  pcap_pkthdr* header = nullptr;
  const unsigned char* bytes = nullptr;
  while (!state.ended) {
    const int result = pcap_next_ex(state.file, &header, &bytes);
    if (result != 1) {
      state.ended = true;
      // Datagrams still waiting for fragments can no longer be completed. Setting ended first
      // means they are counted once, however often Next is called afterwards.
      state.summary.incompleteFragments += static_cast<std::int64_t>(state.fragments.Pending());
      if (result != PCAP_ERROR) return false;
      // libpcap reports a record cut short at the end of the file (a capture
      // that was killed while writing) this way too; what came before is good.
      const std::string reason = pcap_geterr(state.file);
      // At least one record must have been read: a file cut within its first record is reported as
      // an error instead.
      if (reason.find("truncated") != std::string::npos && state.summary.packets > 0) {
        state.summary.endCut = true;
        return false;
      }
      error = "the capture \"" + state.path + "\" is damaged after " + std::to_string(state.summary.packets) +
              " records: " + reason;
      return false;
    }
    std::int64_t ns = 0;
    if (!RecordNanoseconds(*header, ns)) {
      state.ended = true;
      // TakePacket does the counting and has not seen this record yet, hence the 1: after 5 good
      // records the message names record 6.
      error = "the capture \"" + state.path + "\" is damaged at record " + std::to_string(state.summary.packets + 1) +
              ": its time, " + std::to_string(static_cast<long long>(header->ts.tv_sec)) +
              " s since 1970, is out of the range a capture's clock can hold";
      return false;
    }
    state.taken.clear();
    // The bytes belong to libpcap and last only until the next read; TakePacket copies what it
    // keeps, fragments included. It adds at most one datagram per record, so taking the front
    // loses nothing, and none for other traffic or an unfinished datagram, which sends the loop on
    // to the next record.
    TakePacket(state.linkType, bytes, header->caplen, ns, state.port, state.fragments, state.taken, state.summary);
    if (!state.taken.empty()) {
      out = std::move(state.taken.front());
      return true;
    }
  }
  return false;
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
  // This handle reads nothing; it gives the dump file its link type, record limit and timestamp
  // precision.
  state_->dead = pcap_open_dead_with_tstamp_precision(kLinkIPv4, kSnapLength, PCAP_TSTAMP_PRECISION_NANO);
  if (state_->dead == nullptr) {
    error = "libpcap cannot make a raw IPv4 capture";
    return false;
  }
  state_->dumper = pcap_dump_open(state_->dead, path.c_str());
  if (state_->dumper == nullptr) {
    // libpcap's message starts with the path again.
    std::string reason = pcap_geterr(state_->dead);
    // For a path "a.pcap", "a.pcap: Permission denied" becomes "Permission denied"; the 2 covers
    // the colon and the space.
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    error = "cannot write the capture \"" + path + "\": " + reason;
    pcap_close(state_->dead);
    // Cleared so that Close, which the destructor also runs, does not close the handle again.
    state_->dead = nullptr;
    return false;
  }
  state_->path = path;
  return true;
}

bool CaptureWriter::Write(const Datagram& datagram, std::string& error) {
  // The 16-bit number goes from 65535 back to 0, so identifications repeat after 65536 datagrams.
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
  // pcap_dump returns no result, so a failed write shows up here. Flushing each time also hands
  // every record to the system before the next one.
  if (pcap_dump_flush(state_->dumper) != 0) {
    error = "writing the capture \"" + state_->path + "\" failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Can be called repeatedly: each handle is set to null once closed, and a call with nothing open
// returns true.
bool CaptureWriter::Close(std::string& error) {
  bool good = true;
  if (state_->dumper != nullptr) {
    FILE* file = pcap_dump_file(state_->dumper);
    // Checked before pcap_dump_close, which reports nothing and ends the use of the stream. ferror
    // also catches an earlier failure that this flush would not show.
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
