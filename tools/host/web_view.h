// WebView: the hand view in a browser. An HTTP server (cpp-httplib) on its
// own threads serves the page (files embedded in the tool, see web_assets.h)
// and one Server-Sent Events stream per open page at /events, which carries
// the hand skeleton once and then every published snapshot of the devices;
// /hold is a request that never completes, for the page's "?hold" (see
// web/hand_view.js). Every other path is 404.
//
// Thread contract: Start, Stop, PublishDue, Publish and TakeNewViewer are
// called from one thread (the simulator's main thread). The server's threads
// only read the latest published snapshot and count their streams, under
// `mutex`. Stop (or the destructor) ends every open stream and joins the
// server's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace handcast::host {

// What the view shows of one device at one moment.
struct DeviceSnapshot {
  std::string name;
  std::string actor;
  std::string hand;  // "Left", "Right", or what the device says
  double framesPerSecond = 0;
  long long committedFrames = 0;  // grows with every new frame
  bool hasFrame = false;
  int frameId = 0;
  std::vector<float> channels;  // the latest frame's, W, X, Y, Z per joint
  // The device's "Stream Status" (stream_status_reading.h), when it has one.
  bool hasStreamStatus = false;
  std::string streamState;  // "receiving", "no-data", ...
  long long streamAgeMs = -1;
  double streamFramesPerSecond = 0;
  std::string streamText;
};

// A device is shown as stale after this long without a new frame.
constexpr double kStaleAfterMs = 500;
// Snapshots go out at most this often (64 a second), whatever the caller's
// pace, so that a page of 20 devices stays light.
constexpr double kPublishIntervalMs = 1000.0 / 64;
// Open event streams beyond this are refused (503), so that page files can
// still be served by the remaining server threads.
constexpr int kMaxEventStreams = 8;

class WebView {
 public:
  WebView();
  ~WebView();

  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Listens on host:port (port 0: any free port) and starts serving. False,
  // with a sentence in `error`, when the address cannot be used.
  bool Start(const std::string& host, int port, std::string& error);
  void Stop();

  // The address the page is served at, e.g. "http://127.0.0.1:8080/".
  std::string Url() const;
  int Port() const { return boundPort; }

  // True when a snapshot published now would go out (the last one is at
  // least kPublishIntervalMs old), so callers need not build one every time.
  bool PublishDue(double nowMs) const;
  // Makes `devices` the snapshot that every open stream sends next; `nowMs`
  // on the host's clock.
  void Publish(double nowMs, const std::vector<DeviceSnapshot>& devices);

  // Streams (event streams and held page loads) open now.
  int StreamCount() const;
  // True when a page has opened an event stream since the last call; then
  // `openPages` is how many are open now.
  bool TakeNewViewer(int& openPages);
  // Waits until exactly `count` streams are open; false on timeout.
  bool WaitForStreamCount(int count, std::chrono::milliseconds limit) const;

  // Test seam: while on, every event stream that opens also opens a socket
  // that stays open until Stop, as a server that kept one socket per
  // connection would, so that the descriptor test can show it sees a leak.
  static void KeepOneSocketPerStreamForTesting(bool on);

 private:
  // Main thread only.
  std::unique_ptr<httplib::Server> server;
  std::thread serverThread;
  std::string boundHost;
  int boundPort = 0;
  double lastPublishMs = -1e300;
  long long announcedEventStreams = 0;
  // Per device name: committed frames at the last new frame, and when.
  std::map<std::string, std::pair<long long, double>> lastNewFrame;

  // Guarded by mutex; `changed` is signalled on a new snapshot, on stop and
  // when a stream opens or closes.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string snapshot;
  std::uint64_t snapshotNumber = 0;
  bool stopping = false;
  int streams = 0;
  int eventStreams = 0;
  long long openedEventStreams = 0;
  std::vector<std::uintptr_t> keptSockets;  // the test seam's
};

}  // namespace handcast::host
