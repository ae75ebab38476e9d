// WebView: the hand view in a browser. An HTTP server (cpp-httplib) serves
// the page (files embedded in the tool, see web_assets.h) and one
// Server-Sent Events stream per open page at /events, which carries the hand
// skeleton once and then every published snapshot of the devices; /hold is a
// request that never completes, for the page's "?hold" (see
// web/hand_view.js). Every other path is 404. The plug-in's host log lines
// go out on the same stream as "log" events: the newest kHostLogLines each
// time one arrives, and once when a page opens, so that the cause of a
// set-up fault is on the page before any device exists.
//
// Hostile clients: the view accepts connections itself, one thread each, at
// most kMaxConnections at a time. At the limit a new connection takes the
// place of the oldest one whose request head has not all come (an idle or
// trickling socket, closed unanswered), so that sockets that reconnect as
// soon as they are closed cannot keep a browser's request out; when every
// open connection has sent its head, the new one is closed at accept, never
// queued. A connection serves one request and closes. Its whole request head
// must have arrived within the head deadline and fit in kMaxRequestHeadBytes
// before the HTTP library reads a byte of it (else 408 or 431), so a client
// that trickles its head holds one thread for that long at most. Only GET
// and HEAD without a body are served (405, 413; a body is never read), with
// one Host header (400); a head of bare line feeds is answered with 400 at
// once, and a Range header is ignored (the files come whole). Bound
// to a loopback address, the view serves only requests whose Host header
// names that address or localhost (421), which a page of another site that
// has its own name resolve to 127.0.0.1 cannot send.
//
// Thread contract: Start, Stop, PublishDue, Publish and TakeNewViewer are
// called from one thread (the simulator's main thread). The accept thread and
// the connection threads only read the latest published snapshot and count
// their connections and streams, under `mutex`. Stop (or the destructor) ends
// every open stream and head wait and joins every thread: within a second
// (the send timeout) whatever the clients do.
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

namespace handcast::desk {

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
  // The stream's figures: loss in per cent and jitter in ms (-1: not known),
  // frames dropped as reordered and datagrams of other senders ignored;
  // `streamMeasured` false when the plug-in gives none.
  bool streamMeasured = false;
  double streamLossPercent = -1;
  double streamJitterMs = -1;
  long long streamReordered = 0;
  long long streamIgnored = 0;
  std::string streamText;
};

// A device is shown as stale after this long without a new frame.
constexpr double kStaleAfterMs = 500;
// Snapshots go out at most this often (64 a second), whatever the caller's
// pace, so that a page of 20 devices stays light.
constexpr double kPublishIntervalMs = 1000.0 / 64;
// Open streams beyond this are refused (503); the refused connection closes
// with its answer, like every other.
constexpr int kMaxEventStreams = 8;
// Connections open at once: room for 30 idle or trickling connections, every
// stream, and the page's own files of a page that loads while all of those
// are open. One more takes the place of the oldest whose head has not all
// come, or is closed at accept when there is none.
constexpr int kMaxConnections = 30 + kMaxEventStreams + 10;
// A request head (request line and headers) longer than this is refused
// (431); a browser's is well under 2 KB.
constexpr int kMaxRequestHeadBytes = 16 * 1024;
// The whole request head must have arrived within this, however it trickles.
constexpr std::chrono::milliseconds kRequestHeadDeadline{5000};
// Host log lines the page is sent: the newest, as Motive's log pane shows
// the end of its log.
constexpr int kHostLogLines = 40;

// True when a Host header `value` names the view bound to `boundHost`:port
// on a loopback address: that address (IPv6 in brackets) or localhost, in
// any case, with ":port", or without it only when the port is 80.
bool HostHeaderNamesView(const std::string& value, const std::string& boundHost, int port);

// What handcast-host prints once the view serves `boundHost`:`port`, one
// "hand view: " line each: the address to open on this computer; bound to
// every IPv4 address (0.0.0.0), also the ones another computer can type,
// from `networkAddresses` (platform::LocalNetworkAddresses), since 0.0.0.0
// is no address a browser can open.
std::vector<std::string> WebViewAddressLines(const std::string& boundHost, int port,
                                             const std::vector<std::string>& networkAddresses);

class WebView {
 public:
  // `headDeadline`: tests shorten it.
  explicit WebView(std::chrono::milliseconds headDeadline = kRequestHeadDeadline);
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
  const std::string& Host() const { return boundHost; }
  // True when the view listens on an address other computers can reach (not
  // a loopback address): then any Host header is served.
  bool OpenToNetwork() const { return !checkHost; }

  // True when a snapshot published now would go out (the last one is at
  // least kPublishIntervalMs old), so callers need not build one every time.
  bool PublishDue(double nowMs) const;
  // Makes `devices` the snapshot that every open stream sends next; `nowMs`
  // on the host's clock.
  void Publish(double nowMs, const std::vector<DeviceSnapshot>& devices);

  // A host log line as the plug-in wrote it (its own escaping and repeat
  // counts included): sent to every open page. A line equal to the one
  // before it is counted on that one instead.
  void AddHostLogLine(const std::string& line);
  // The "log" event's data: {"total":N,"lines":[{"text":...,"count":N},...]}
  // with the newest kHostLogLines lines, oldest first.
  std::string HostLogJson() const;

  // Streams (event streams and held page loads) open now.
  int StreamCount() const;
  // True when a page has opened an event stream since the last call; then
  // `openPages` is how many are open now.
  bool TakeNewViewer(int& openPages);
  // Waits until exactly `count` streams are open; false on timeout.
  bool WaitForStreamCount(int count, std::chrono::milliseconds limit) const;
  // Connections open now, from accept to close (one closed to make room
  // counts no more), and waits as above.
  int ConnectionCount() const;
  bool WaitForConnectionCount(int count, std::chrono::milliseconds limit) const;

  // Test seam: while on, every event stream that opens also opens a socket
  // that stays open until Stop, as a server that kept one socket per
  // connection would, so that the descriptor test can show it sees a leak.
  static void KeepOneSocketPerStreamForTesting(bool on);

 private:
  struct Connection {
    std::thread thread;
    // Guarded by mutex.
    std::uintptr_t socket = 0;
    std::uint64_t order = 0;  // accept order: the oldest has the lowest
    // Until its whole head has come (and while its thread still holds the
    // socket), the connection may be closed to make room.
    bool evictable = true;
    bool evicted = false;
    bool finished = false;
  };

  void AcceptConnections();
  void Serve(std::uintptr_t socket, Connection* connection);
  // True when the whole head of the connection's request has arrived within
  // the deadline; else answers (408, 431) or just gives up, and false.
  bool AwaitRequestHead(std::uintptr_t socket, Connection* connection);
  // At the limit: closes the oldest evictable connection; false when there
  // is none. Called with `mutex` held.
  bool EvictOldestIdleConnection();
  // Joins the threads of connections that have finished.
  void ReapConnections();
  // HostLogJson, with `mutex` held.
  std::string HostLogJsonLocked() const;

  // Set before the accept thread starts.
  const std::chrono::milliseconds headDeadline;
  std::unique_ptr<httplib::Server> server;
  std::uintptr_t listener;
  std::string boundHost;
  int boundPort = 0;
  bool checkHost = true;

  // Main thread only.
  std::thread acceptThread;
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
  struct HostLogLine {
    std::string text;
    long long count;
  };
  std::vector<HostLogLine> hostLog;  // the newest kHostLogLines
  long long hostLogTotal = 0;
  std::uint64_t hostLogNumber = 0;  // grows with every line
  bool stopping = false;
  std::map<Connection*, std::unique_ptr<Connection>> connections;
  int openConnections = 0;  // accepted and not evicted, until they end
  int evictedRunning = 0;   // evicted whose threads have not ended yet
  std::uint64_t accepted = 0;
  int streams = 0;
  int eventStreams = 0;
  long long openedEventStreams = 0;
  std::vector<std::uintptr_t> keptSockets;  // the test seam's
};

}  // namespace handcast::desk
