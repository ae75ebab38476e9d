// handcast-stream's capture and capture replay: recording what arrives on a
// UDP port into a pcap file, and sending a capture's datagrams with their own
// timing. Both print what they do on stdout and their failures on stderr, each
// in one line, and return the tool's exit status.
//
// Thread contract: one thread. `interrupted` is set by the Ctrl-C handler
// (to the number of the signal that stopped the run); both runs look at it
// at least every 100 ms and then end as after their last datagram (the
// capture file complete and closed).
#ifndef HANDCAST_TOOLS_STREAM_CAPTURE_TOOL_H_
#define HANDCAST_TOOLS_STREAM_CAPTURE_TOOL_H_

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/stream_port.h"
#include "tools/stream/capture_file.h"
#include "tools/stream/capture_replay.h"

namespace handcast::capture {

constexpr int kExitFailed = 1;

struct CaptureRun {
  std::string path;
  std::string host = "0.0.0.0";  // the address to listen on
  int port = kStreamPort;        // 0: any free port (the start line says which)
  std::optional<double> duration;
  std::optional<std::int64_t> datagrams;  // stop after this many
};

// Binds the port, says "capturing on ADDRESS:PORT ..." once it is bound (a
// caller may wait for that line), then records every datagram until the
// duration, the count or Ctrl-C, and prints a summary.
int RunCapture(const CaptureRun& run, const volatile std::sig_atomic_t& interrupted);

struct CaptureReplayRun {
  std::string path;
  CaptureTiming timing;  // from a first pass over the capture
  std::uint16_t capturePort = kStreamPort;
  std::string host;  // where to send
  int port = kStreamPort;
  double speed = 1;
  bool loop = false;
  std::optional<double> duration;
  std::optional<std::int64_t> frames;
};

// Reads the capture again as its datagrams become due (again for each pass
// of a loop), so that memory stays flat whatever the file's length.
int RunCaptureReplay(const CaptureReplayRun& run, const volatile std::sig_atomic_t& interrupted);

// "stopped by Ctrl-C" for SIGINT, "stopped by SIGTERM" for SIGTERM (a
// service manager, kill, a test harness: not the user's key), for the
// closing lines.
std::string StoppedBy(int signal);

// "holds no UDP datagrams to port P" with what it does hold, for the user to
// pick another port; empty when `summary` found nothing at all to mention.
std::string DescribeOtherTraffic(const ReadSummary& summary);

}  // namespace handcast::capture

#endif  // HANDCAST_TOOLS_STREAM_CAPTURE_TOOL_H_
