// Capture files in a build without libpcap (the Microsoft-ABI builds): every
// call says so, in one line that tells the user where captures work.
#include "tools/stream/capture_file.h"
#include "tools/stream/capture_tool.h"

#include <cstdio>

namespace handcast::capture {

// Stands in for the reader, the writer and the two run functions without touching a file. Opening,
// reading and writing fail with the text of CapturesUnavailableReason as the error, and the run
// functions print that same text to stderr and return kExitFailed, so the wording lives in one
// place.
bool CapturesAvailable() { return false; }

const char* CapturesUnavailableReason() {
  return "capture files (pcap, pcapng) are read and written by the desk tools (the Windows ZIP's "
         "handcast-stream.exe, or handcast-stream on Linux): this build has no libpcap";
}

// Exists so that Summary has something to refer to: nothing here updates it, so it keeps its
// initial values.
struct CaptureReader::State {
  ReadSummary summary;
};
CaptureReader::CaptureReader() : state_(new State) {}
CaptureReader::~CaptureReader() = default;
const ReadSummary& CaptureReader::Summary() const { return state_->summary; }

bool CaptureReader::Open(const std::string&, std::uint16_t, std::string& error) {
  error = CapturesUnavailableReason();
  return false;
}

bool CaptureReader::Next(Datagram&, std::string& error) {
  error = CapturesUnavailableReason();
  return false;
}

struct CaptureWriter::State {};
CaptureWriter::CaptureWriter() : state_(new State) {}
CaptureWriter::~CaptureWriter() = default;

bool CaptureWriter::Open(const std::string&, std::string& error) {
  error = CapturesUnavailableReason();
  return false;
}

bool CaptureWriter::Write(const Datagram&, std::string& error) {
  error = CapturesUnavailableReason();
  return false;
}

// Succeeds and leaves the error alone, because Open never succeeds here and so nothing is left to
// flush.
bool CaptureWriter::Close(std::string&) { return true; }

std::string DescribeOtherTraffic(const ReadSummary&) { return ""; }

// Any signal other than SIGTERM is reported as Ctrl-C.
std::string StoppedBy(int signal) { return signal == SIGTERM ? "stopped by SIGTERM" : "stopped by Ctrl-C"; }

int RunCapture(const CaptureRun&, const volatile std::sig_atomic_t&) {
  std::fprintf(stderr, "handcast-stream: %s\n", CapturesUnavailableReason());
  return kExitFailed;
}

int RunCaptureReplay(const CaptureReplayRun&, const volatile std::sig_atomic_t&) {
  std::fprintf(stderr, "handcast-stream: %s\n", CapturesUnavailableReason());
  return kExitFailed;
}

}  // namespace handcast::capture
