/*
 * Serves the hand view over HTTP and pushes device snapshots to the open pages. Publish turns the
 * devices into one JSON text and stores it with a raised number; each event stream, on a server
 * thread of its own, waits for a number it has not sent yet and writes that text. One mutex guards
 * the text, the number, the stream counts and the stop flag, and one condition variable announces
 * changes to them. Start binds the port before it starts the listening thread, so the caller
 * learns of a failure directly.
 */
#include "tools/host/web_view.h"

#include <httplib.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/listen_socket.h"
#include "platform/open_handles.h"
#include "tools/host/hand_skeleton.h"
#include "tools/host/web_assets.h"
#include "tools/json_text.h"

namespace handcast::host {

namespace {

// Open streams plus a few for the page's files and keep-alive connections.
constexpr int kServerThreads = kMaxEventStreams + 4;
// A comment line this often tells a quiet stream's reader the server is
// there, and lets the server notice a reader that has gone away.
constexpr auto kKeepAliveInterval = std::chrono::seconds(1);

// Shared by all WebView objects. Atomic because server threads read it in openStream while another
// thread may set it.
std::atomic<bool> keepOneSocketPerStream{false};

// Names reach the page with every ASCII control character escaped, DEL
// included.
void AppendString(std::string& out, const std::string& text) {
  AppendJsonString(out, text, /*escapeDelete=*/true);
}

// Shortest text that reads back as the same float; JSON has no NaN or
// infinity, so those become null.
void AppendNumber(std::string& out, float value) {
  // NaN is the one value that does not equal itself. The bound lies just under the largest float,
  // about 3.4028e38, so infinity is caught without a separate test.
  if (!(value == value) || value > 3.4e38f || value < -3.4e38f) {
    out += "null";
    return;
  }
  char text[32];
  // to_chars writes no terminating zero, so the end pointer it returns bounds the append.
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendFixed(std::string& out, double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  out += text;
}

// ,"stream":{...} with the device's stream status, or null without one.
void AppendStreamStatus(std::string& out, const DeviceSnapshot& device) {
  out += ",\"stream\":";
  if (!device.hasStreamStatus) {
    out += "null";
    return;
  }
  out += "{\"state\":";
  AppendString(out, device.streamState);
  out += ",\"ageMs\":";
  out += std::to_string(device.streamAgeMs);
  out += ",\"fps\":";
  AppendFixed(out, device.streamFramesPerSecond, 1);
  out += ",\"text\":";
  AppendString(out, device.streamText);
  out += '}';
}

}  // namespace

// Defined here, not in the header, because the unique_ptr member needs the complete
// httplib::Server, which the header only declares.
WebView::WebView() = default;

// Destroying a std::thread that is still joinable ends the process, so the server must be stopped
// and joined first. Stop does nothing when there is no server.
WebView::~WebView() { Stop(); }

// Everything is set up on a local candidate, and the members change only once the port is bound,
// so a failed Start leaves the object as it was. Call it only while no server runs: assigning to a
// joinable serverThread would end the process.
bool WebView::Start(const std::string& host, int port, std::string& error) {
  auto candidate = std::make_unique<httplib::Server>();
  candidate->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // The library's default on Linux, SO_REUSEPORT, would let a second copy of
  // this tool listen on the same port and take half of the page's requests.
  candidate->set_socket_options(
      [](socket_t socket) {
        platform::SetExclusiveListenOptions(static_cast<std::uintptr_t>(socket));
      });

  for (std::size_t i = 0; i < kWebAssetCount; ++i) {
    const WebAsset& asset = kWebAssets[i];
    // The handler keeps a reference into kWebAssets, which has static lifetime and so outlives the
    // server.
    candidate->Get(asset.path, [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.contentType);
    });
  }

  // Both streams hold one server thread each while they are open. "/hold"
  // sends a byte a second and nothing else: a request that never completes,
  // for the page's "?hold" (see hand_view.js).
  auto openStream = [this](httplib::Response& res, bool frames) {
    {
      // Testing the limit and counting the stream under one lock keeps two simultaneous requests
      // from both taking the last place. Held page loads count too, since they also occupy a
      // thread.
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping || streams >= kMaxEventStreams) {
        res.status = 503;
        res.set_content("Too many open hand views; close one and reload.\n",
                        "text/plain; charset=utf-8");
        return;
      }
      ++streams;
      if (frames) {
        ++eventStreams;
        // Unlike eventStreams this count never goes down, so TakeNewViewer also notices a page
        // that opened and closed between two calls.
        ++openedEventStreams;
        if (keepOneSocketPerStream) keptSockets.push_back(platform::OpenIdleSocket());
      }
    }
    changed.notify_all();
    res.set_header("Cache-Control", "no-store");
    std::string greeting =
        frames ? "retry: 1000\nevent: skeleton\ndata: " + HandSkeletonJson() + "\n\n" : " ";
    res.set_chunked_content_provider(
        frames ? "text/event-stream" : "application/octet-stream",
        [this, frames, greeting = std::move(greeting), sent = std::uint64_t{0},
         greeted = false](std::size_t, httplib::DataSink& sink) mutable {
          // The first call sends only the greeting. As `sent` starts at 0, a stream opened after a
          // Publish gets the current snapshot on its next call, while one opened earlier waits for
          // the first.
          if (!greeted) {
            greeted = true;
            return sink.write(greeting.data(), greeting.size());
          }
          std::string message;
          {
            std::unique_lock<std::mutex> lock(mutex);
            // The wait releases the mutex. Its result is not needed, because the state is read
            // again below; for "/hold" only stopping ends it early, which gives the byte a second.
            changed.wait_for(lock, kKeepAliveInterval,
                             [&] { return stopping || (frames && snapshotNumber != sent); });
            if (stopping) return false;
            if (!frames) {
              message = " ";
            } else if (snapshotNumber != sent) {
              // Takes the newest number, not the next one: a reader that last got 7 when the
              // number is 10 skips 8 and 9, so a slow page never builds up a backlog.
              sent = snapshotNumber;
              message = "event: frame\ndata: " + snapshot + "\n\n";
            } else {
              message = ": still here\n\n";
            }
          }
          // Written from a copy after the lock is released, so a slow connection cannot hold up
          // Publish or the other streams.
          return sink.write(message.data(), message.size());
        },
        [this, frames](bool) {
          {
            // The library calls this once the response is finished with, however the stream ended,
            // which balances the counting in openStream.
            std::lock_guard<std::mutex> lock(mutex);
            --streams;
            if (frames) --eventStreams;
          }
          changed.notify_all();
        });
  };
  candidate->Get("/events", [openStream](const httplib::Request&, httplib::Response& res) {
    openStream(res, true);
  });
  candidate->Get("/hold", [openStream](const httplib::Request&, httplib::Response& res) {
    openStream(res, false);
  });

  // Also called for the 503 above; the status test leaves that answer's text alone.
  candidate->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) {
      res.set_content("Not found. The hand view is at /\n", "text/plain; charset=utf-8");
    }
  });

  // `port` becomes 0 below to mark a failed bind, so the requested number is kept for the error
  // text.
  const int requested = port;
  if (port == 0) {
    port = candidate->bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!candidate->bind_to_port(host, port)) {
    port = 0;
  }
  if (port == 0) {
    // Tell a taken port from an address that is not this computer's: if some
    // other port of the address can be had, it was the port.
    httplib::Server probe;
    probe.set_socket_options(
        [](socket_t socket) {
        platform::SetExclusiveListenOptions(static_cast<std::uintptr_t>(socket));
      });
    const bool addressUsable = probe.bind_to_any_port(host) > 0;
    error = "cannot serve the hand view on " + host;
    error += addressUsable ? ":" + std::to_string(requested) +
                                 ": the port is in use by another program; choose another "
                                 "one with --web [ADDRESS:]PORT"
                           : ": it is not an address of this computer";
    return false;
  }

  server = std::move(candidate);
  boundHost = host;
  boundPort = port;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = false;
  }
  serverThread = std::thread([this] { server->listen_after_bind(); });
  return true;
}

void WebView::Stop() {
  if (server == nullptr) return;
  {
    // The streams are told to end before the join, because the join waits for the server's workers
    // and each open stream occupies one. After it no server thread is left, so keptSockets needs
    // no lock.
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  server->stop();
  if (serverThread.joinable()) serverThread.join();
  server.reset();
  for (std::uintptr_t kept : keptSockets) platform::CloseIdleSocket(kept);
  keptSockets.clear();
}

void WebView::KeepOneSocketPerStreamForTesting(bool on) { keepOneSocketPerStream = on; }

std::string WebView::Url() const {
  const bool ipv6 = boundHost.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + boundHost + "]" : boundHost) + ":" +
         std::to_string(boundPort) + "/";
}

bool WebView::PublishDue(double nowMs) const {
  return server != nullptr && nowMs - lastPublishMs >= kPublishIntervalMs;
}

void WebView::Publish(double nowMs, const std::vector<DeviceSnapshot>& devices) {
  lastPublishMs = nowMs;
  std::string out;
  out.reserve(128 + devices.size() * 900);
  out += "{\"t\":";
  AppendFixed(out, nowMs, 1);
  out += ",\"devices\":[";
  bool first = true;
  for (const DeviceSnapshot& device : devices) {
    // try_emplace adds {-1, nowMs} only for a name not seen before, and a count of -1 makes the
    // first frame register as new. If the count reaches 120 at 1000 ms and is still 120 at 1600
    // ms, the age is 600 ms and the device is stale.
    auto& seen = lastNewFrame.try_emplace(device.name, -1, nowMs).first->second;
    if (device.hasFrame && device.committedFrames != seen.first) seen = {device.committedFrames, nowMs};
    const double ageMs = nowMs - seen.second;
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    AppendString(out, device.name);
    out += ",\"actor\":";
    AppendString(out, device.actor);
    out += ",\"hand\":";
    AppendString(out, device.hand);
    out += ",\"fps\":";
    AppendFixed(out, device.framesPerSecond, 1);
    out += ",\"frameId\":";
    out += std::to_string(device.frameId);
    out += ",\"frames\":";
    out += std::to_string(device.committedFrames);
    out += ",\"ageMs\":";
    AppendFixed(out, device.hasFrame ? ageMs : -1.0, 0);
    out += ",\"stale\":";
    out += !device.hasFrame || ageMs > kStaleAfterMs ? "true" : "false";
    out += ",\"q\":[";
    if (device.hasFrame) {
      for (std::size_t i = 0; i < device.channels.size(); ++i) {
        if (i > 0) out += ',';
        AppendNumber(out, device.channels[i]);
      }
    }
    out += ']';
    AppendStreamStatus(out, device);
    out += '}';
  }
  out += "]}";
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The text was built without the lock, so the streams wait only for this swap; the old text is
    // freed after the lock is released.
    snapshot.swap(out);
    ++snapshotNumber;
  }
  changed.notify_all();
}

int WebView::StreamCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return streams;
}

bool WebView::TakeNewViewer(int& openPages) {
  std::lock_guard<std::mutex> lock(mutex);
  // Several pages opened since the last call give a single true. `openPages` is left untouched on
  // false.
  if (openedEventStreams == announcedEventStreams) return false;
  announcedEventStreams = openedEventStreams;
  openPages = eventStreams;
  return true;
}

bool WebView::WaitForStreamCount(int count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [&] { return streams == count; });
}

}  // namespace handcast::host
