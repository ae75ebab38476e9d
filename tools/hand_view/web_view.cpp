#include "tools/hand_view/web_view.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/listen_socket.h"
#include "platform/open_handles.h"
#include "tools/hand_view/hand_skeleton.h"
#include "tools/hand_view/web_assets.h"
#include "tools/json_text.h"

namespace handcast::desk {

namespace {

// A send that makes no progress for this long ends its connection; it also
// bounds how long Stop waits for a connection that is writing to a client
// that no longer reads.
constexpr int kSendTimeoutMs = 1000;
// The whole head is there before the library reads, so its reads only wait
// on a client that has stopped sending a body that is never asked for.
constexpr int kReceiveTimeoutMs = 2000;
// How often a connection whose head is incomplete looks again; a byte that
// arrives meanwhile waits in the system's buffer.
constexpr auto kHeadPollInterval = std::chrono::milliseconds(20);
// How often the accept thread looks at `stopping` when no one connects.
constexpr int kAcceptWaitMs = 100;
// A comment line this often tells a quiet stream's reader the server is
// there, and lets the server notice a reader that has gone away.
constexpr auto kKeepAliveInterval = std::chrono::seconds(1);

std::atomic<bool> keepOneSocketPerStream{false};

// Names reach the page with every ASCII control character escaped, DEL
// included.
void AppendString(std::string& out, const std::string& text) { AppendJsonString(out, text, /*escapeDelete=*/true); }

// Shortest text that reads back as the same float; JSON has no NaN or
// infinity, so those become null.
void AppendNumber(std::string& out, float value) {
  if (!(value == value) || value > 3.4e38f || value < -3.4e38f) {
    out += "null";
    return;
  }
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendFixed(std::string& out, double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  out += text;
}

// cpp-httplib serves one accepted connection (reads its requests, routes
// them, answers, closes the socket) in Server::process_and_close_socket, the
// function its own TLS server overrides. It is private, and there is no
// public way to hand the library a connection that was accepted elsewhere;
// an explicit instantiation may name a private member, which gives the one
// call this view needs. The library's own accept loop is not used: it would
// queue every connection beyond its threads and time only each read.
using ServeMember = bool (httplib::Server::*)(socket_t);
bool ServeWithLibrary(httplib::Server& server, socket_t socket);
template <ServeMember serve>
struct LibraryServe {
  friend bool ServeWithLibrary(httplib::Server& server, socket_t socket) { return (server.*serve)(socket); }
};
template struct LibraryServe<&httplib::Server::process_and_close_socket>;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsLoopback(const std::string& host) {
  return Lower(host) == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

void Refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(text, "text/plain; charset=utf-8");
}

// What the guard answers itself, before the library has read anything.
std::string PlainAnswer(int status, const char* reason, const char* text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(std::strlen(text)) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// Just past the empty line that ends a request head, or 0 while it has not
// come. RFC 9112 lets a line end be a bare line feed, so a head of such lines
// ends too (else its sender would wait for the head deadline);
// `bareLineFeed` tells that one came.
std::size_t HeadEnd(const char* head, std::size_t length, bool& bareLineFeed) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (head[i] != '\n') continue;
    if (i == 0 || head[i - 1] != '\r') bareLineFeed = true;
    if (i == lineStart || (i == lineStart + 1 && head[lineStart] == '\r')) return i + 1;
    lineStart = i + 1;
  }
  return 0;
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
  if (device.streamMeasured) {
    // null: not known (timestamps that do not run with arrival time).
    out += ",\"lossPercent\":";
    if (device.streamLossPercent < 0) {
      out += "null";
    } else {
      AppendFixed(out, device.streamLossPercent, 1);
    }
    out += ",\"jitterMs\":";
    if (device.streamJitterMs < 0) {
      out += "null";
    } else {
      AppendFixed(out, device.streamJitterMs, 1);
    }
    out += ",\"reordered\":" + std::to_string(device.streamReordered);
    out += ",\"ignored\":" + std::to_string(device.streamIgnored);
  }
  out += ",\"text\":";
  AppendString(out, device.streamText);
  out += '}';
}

}  // namespace

bool HostHeaderNamesView(const std::string& value, const std::string& boundHost, int port) {
  const std::string host = Lower(value);
  for (std::string name : {Lower(boundHost), std::string("localhost")}) {
    if (name.find(':') != std::string::npos) name = "[" + name + "]";
    if (host == name + ":" + std::to_string(port) || (port == 80 && host == name)) return true;
  }
  return false;
}

std::vector<std::string> WebViewAddressLines(const std::string& boundHost, int port,
                                             const std::vector<std::string>& networkAddresses) {
  const std::string tail = ":" + std::to_string(port) + "/";
  if (boundHost != "0.0.0.0") {
    const bool ipv6 = boundHost.find(':') != std::string::npos;
    return {"hand view: http://" + (ipv6 ? "[" + boundHost + "]" : boundHost) + tail};
  }
  std::vector<std::string> lines = {"hand view: http://127.0.0.1" + tail};
  if (networkAddresses.empty()) {
    lines.push_back("hand view: from another computer: http://ADDRESS" + tail +
                    " with this computer's network address (none was found now)");
    return lines;
  }
  std::string others;
  for (const std::string& address : networkAddresses) {
    others += (others.empty() ? "" : " or ") + std::string("http://") + address + tail;
  }
  lines.push_back("hand view: from another computer: " + others);
  return lines;
}

WebView::WebView(std::chrono::milliseconds deadline) : headDeadline(deadline), listener(platform::kNoConnection) {}

WebView::~WebView() { Stop(); }

bool WebView::Start(const std::string& host, int port, std::string& error) {
  auto candidate = std::make_unique<httplib::Server>();
  // The library's default on Linux, SO_REUSEPORT, would let a second copy of
  // this tool listen on the same port and take half of the page's requests.
  // The listening socket is kept for the view's own accept loop.
  auto listening = std::make_shared<std::uintptr_t>(platform::kNoConnection);
  candidate->set_socket_options([listening](socket_t socket) {
    *listening = static_cast<std::uintptr_t>(socket);
    platform::SetExclusiveListenOptions(*listening);
  });
  // One request a connection: only a connection's first head has been
  // checked for its deadline and size.
  candidate->set_keep_alive_max_count(1);
  candidate->set_read_timeout(std::chrono::milliseconds(kReceiveTimeoutMs));
  candidate->set_write_timeout(std::chrono::milliseconds(kSendTimeoutMs));
  candidate->set_payload_max_length(0);

  const bool hostChecked = IsLoopback(host);
  // The Host check stops a page of another site that has its own name
  // resolve to 127.0.0.1 (DNS rebinding); over the network any name for the
  // computer is fine. Refused before any body is read: the routes that read
  // one are never reached.
  auto refusal = [host, hostChecked, this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value_count("Host") > 1) {
      // Two names for the server: judging by one of them is what a request
      // that slips past the Host check relies on (RFC 9112 asks for 400).
      Refuse(res, 400, "The request names more than one Host.\n");
    } else if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      Refuse(res, 405, "The hand view only answers GET and HEAD.\n");
    } else if ((req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
               req.has_header("Transfer-Encoding")) {
      Refuse(res, 413, "The hand view takes no request body.\n");
    } else if (hostChecked && !HostHeaderNamesView(req.get_header_value("Host"), host, boundPort)) {
      Refuse(res, 421,
             "This address is not the hand view's; open it as localhost or by the address "
             "handcast-host printed.\n");
    } else {
      return false;
    }
    return true;
  };
  candidate->set_pre_routing_handler([refusal](const httplib::Request& req, httplib::Response& res) {
    if (refusal(req, res)) return httplib::Server::HandlerResponse::Handled;
    // The page files are small and whole: a Range header is ignored, as HTTP
    // allows, since the library would answer "bytes=0-,0-,..." with the file
    // once per range. The library offers no hook with a writable request;
    // the request is its own local object, not a const one, so clearing what
    // it parsed is defined.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A body announced with "Expect: 100-continue" is refused before it is sent.
  candidate->set_expect_100_continue_handler(
      [refusal](const httplib::Request& req, httplib::Response& res) { return refusal(req, res) ? res.status : 100; });

  for (std::size_t i = 0; i < kWebAssetCount; ++i) {
    const WebAsset& asset = kWebAssets[i];
    candidate->Get(asset.path, [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("Accept-Ranges", "none");
      res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.contentType);
    });
  }

  // Both streams hold their connection's thread while they are open. "/hold"
  // sends a byte a second and nothing else: a request that never completes,
  // for the page's "?hold" (see hand_view.js).
  auto openStream = [this](httplib::Response& res, bool frames) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping || streams >= kMaxEventStreams) {
        res.status = 503;
        res.set_content("Too many open hand views; close one and reload.\n", "text/plain; charset=utf-8");
        return;
      }
      ++streams;
      if (frames) {
        ++eventStreams;
        ++openedEventStreams;
        if (keepOneSocketPerStream) keptSockets.push_back(platform::OpenIdleSocket());
      }
    }
    changed.notify_all();
    res.set_header("Cache-Control", "no-store");
    std::string greeting = frames ? "retry: 1000\nevent: skeleton\ndata: " + HandSkeletonJson() + "\n\n" : " ";
    res.set_chunked_content_provider(
        frames ? "text/event-stream" : "application/octet-stream",
        [this, frames, greeting = std::move(greeting), sent = std::uint64_t{0}, sentLog = std::uint64_t{0},
         greeted = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!greeted) {
            greeted = true;
            return sink.write(greeting.data(), greeting.size());
          }
          std::string message;
          {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, kKeepAliveInterval, [&] {
              return stopping || (frames && (snapshotNumber != sent || hostLogNumber != sentLog));
            });
            if (stopping) return false;
            if (!frames) {
              message = " ";
            } else {
              // The log first: it may tell why the devices look as they do.
              if (hostLogNumber != sentLog) {
                sentLog = hostLogNumber;
                message = "event: log\ndata: " + HostLogJsonLocked() + "\n\n";
              }
              if (snapshotNumber != sent) {
                sent = snapshotNumber;
                message += "event: frame\ndata: " + snapshot + "\n\n";
              }
              if (message.empty()) message = ": still here\n\n";
            }
          }
          return sink.write(message.data(), message.size());
        },
        [this, frames](bool) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            --streams;
            if (frames) --eventStreams;
          }
          changed.notify_all();
        });
  };
  candidate->Get("/events", [openStream](const httplib::Request&, httplib::Response& res) { openStream(res, true); });
  candidate->Get("/hold", [openStream](const httplib::Request&, httplib::Response& res) { openStream(res, false); });

  candidate->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) {
      res.set_content("Not found. The hand view is at /\n", "text/plain; charset=utf-8");
    }
  });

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
    std::uintptr_t probeSocket = platform::kNoConnection;
    probe.set_socket_options([&probeSocket](socket_t socket) {
      probeSocket = static_cast<std::uintptr_t>(socket);
      platform::SetExclusiveListenOptions(probeSocket);
    });
    const bool addressUsable = probe.bind_to_any_port(host) > 0;
    // The library closes a listening socket only in its own accept loop.
    if (addressUsable) platform::CloseConnection(probeSocket);
    error = "cannot serve the hand view on " + host;
    error += addressUsable ? ":" + std::to_string(requested) +
                                 ": the port is in use by another program; choose another "
                                 "one with --web [ADDRESS:]PORT"
                           : ": it is not an address of this computer";
    return false;
  }

  server = std::move(candidate);
  listener = *listening;
  platform::LengthenListenQueue(listener);
  boundHost = host;
  boundPort = port;
  checkHost = hostChecked;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = false;
  }
  acceptThread = std::thread([this] { AcceptConnections(); });
  return true;
}

void WebView::Stop() {
  if (server == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (acceptThread.joinable()) acceptThread.join();
  // Every connection now ends by itself: streams and head waits see
  // `stopping`, a blocked send gives up within the send timeout.
  std::map<Connection*, std::unique_ptr<Connection>> left;
  {
    std::lock_guard<std::mutex> lock(mutex);
    left.swap(connections);
  }
  for (auto& entry : left) entry.second->thread.join();
  platform::CloseConnection(listener);
  listener = platform::kNoConnection;
  server.reset();
  for (std::uintptr_t kept : keptSockets) platform::CloseIdleSocket(kept);
  keptSockets.clear();
}

void WebView::AcceptConnections() {
  std::vector<char> head(static_cast<std::size_t>(kMaxRequestHeadBytes));
  for (;;) {
    {
      // Evicted connections end within moments; until most have, no more
      // are taken, so that threads stay bounded however fast clients come.
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(kAcceptWaitMs),
                       [this] { return stopping || evictedRunning < kMaxConnections; });
      if (stopping) return;
    }
    ReapConnections();
    const std::uintptr_t socket = platform::AcceptConnection(listener, kAcceptWaitMs);
    if (socket == platform::kNoConnection) continue;
    // A browser sends its head with the connection: seen now, it marks the
    // new connection as one that is not to make room for others.
    bool bareLineFeed = false;
    const int waiting = platform::PeekConnection(socket, head.data(), kMaxRequestHeadBytes, 0);
    const bool headCame = waiting > 0 && HeadEnd(head.data(), static_cast<std::size_t>(waiting), bareLineFeed) > 0;
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping || (openConnections >= kMaxConnections && !EvictOldestIdleConnection())) {
      lock.unlock();
      platform::CloseConnection(socket);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    Connection* key = connection.get();
    connection->socket = socket;
    connection->order = ++accepted;
    connection->evictable = !headCame;
    try {
      connection->thread = std::thread([this, socket, key] { Serve(socket, key); });
    } catch (const std::system_error&) {
      // No thread to be had: refused like one beyond the limit.
      lock.unlock();
      platform::CloseConnection(socket);
      continue;
    }
    ++openConnections;
    connections.emplace(key, std::move(connection));
    lock.unlock();
    changed.notify_all();
  }
}

bool WebView::EvictOldestIdleConnection() {
  Connection* oldest = nullptr;
  for (auto& entry : connections) {
    Connection* candidate = entry.second.get();
    if (candidate->evictable && !candidate->evicted && (oldest == nullptr || candidate->order < oldest->order)) {
      oldest = candidate;
    }
  }
  if (oldest == nullptr) return false;
  oldest->evicted = true;
  --openConnections;
  ++evictedRunning;
  // Its thread waits on the socket or on `changed`; both wake it. The thread
  // closes the socket only after it has left the evictable state, under the
  // mutex held here, so the handle is still this connection's.
  platform::ShutdownConnection(oldest->socket);
  changed.notify_all();
  return true;
}

void WebView::ReapConnections() {
  std::vector<std::unique_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto at = connections.begin(); at != connections.end();) {
      if (at->second->finished) {
        done.push_back(std::move(at->second));
        at = connections.erase(at);
      } else {
        ++at;
      }
    }
  }
  for (auto& connection : done) connection->thread.join();
}

void WebView::Serve(std::uintptr_t socket, Connection* connection) {
  platform::SetConnectionTimeouts(socket, kReceiveTimeoutMs, kSendTimeoutMs);
  bool serve = AwaitRequestHead(socket, connection);
  {
    // From here on this thread alone touches the socket.
    std::lock_guard<std::mutex> lock(mutex);
    connection->evictable = false;
    serve = serve && !connection->evicted;
  }
  if (serve) {
    ServeWithLibrary(*server, static_cast<socket_t>(socket));  // closes the socket
  } else {
    platform::ShutdownConnection(socket);
    platform::CloseConnection(socket);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    connection->finished = true;
    if (connection->evicted) {
      --evictedRunning;
    } else {
      --openConnections;
    }
  }
  changed.notify_all();
}

bool WebView::AwaitRequestHead(std::uintptr_t socket, Connection* connection) {
  std::vector<char> head(static_cast<std::size_t>(kMaxRequestHeadBytes));
  const auto deadline = std::chrono::steady_clock::now() + headDeadline;
  int seen = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      platform::SendOnConnection(socket, PlainAnswer(408, "Request Timeout", "The request did not arrive in time.\n"));
      return false;
    }
    const int wait = static_cast<int>(std::min<long long>(left.count(), 50));
    const int count = platform::PeekConnection(socket, head.data(), kMaxRequestHeadBytes, wait);
    if (count == 0) return false;  // the client went away
    if (count > seen) {
      bool bareLineFeed = false;
      const std::size_t end = HeadEnd(head.data(), static_cast<std::size_t>(count), bareLineFeed);
      if (end > 0 && bareLineFeed) {
        platform::SendOnConnection(socket,
                                   PlainAnswer(400, "Bad Request", "The request's lines must end with CR LF.\n"));
        return false;
      }
      if (end > 0) return true;
      if (count >= kMaxRequestHeadBytes) {
        platform::SendOnConnection(
            socket, PlainAnswer(431, "Request Header Fields Too Large", "The request's headers are too long.\n"));
        return false;
      }
      seen = count;
    }
    if (count > 0) {
      // Bytes are waiting, so the wait above returns at once: look again
      // after a while, or at once when the view stops.
      std::unique_lock<std::mutex> lock(mutex);
      if (changed.wait_for(lock, kHeadPollInterval, [&] { return stopping || connection->evicted; })) return false;
    } else {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping || connection->evicted) return false;
    }
  }
}

void WebView::KeepOneSocketPerStreamForTesting(bool on) { keepOneSocketPerStream = on; }

std::string WebView::Url() const {
  const bool ipv6 = boundHost.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + boundHost + "]" : boundHost) + ":" + std::to_string(boundPort) + "/";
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
    snapshot.swap(out);
    ++snapshotNumber;
  }
  changed.notify_all();
}

void WebView::AddHostLogLine(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++hostLogTotal;
    ++hostLogNumber;
    if (!hostLog.empty() && hostLog.back().text == line) {
      ++hostLog.back().count;
    } else {
      if (hostLog.size() >= static_cast<std::size_t>(kHostLogLines)) hostLog.erase(hostLog.begin());
      hostLog.push_back(HostLogLine{line, 1});
    }
  }
  changed.notify_all();
}

std::string WebView::HostLogJson() const {
  std::lock_guard<std::mutex> lock(mutex);
  return HostLogJsonLocked();
}

std::string WebView::HostLogJsonLocked() const {
  std::string out = "{\"total\":" + std::to_string(hostLogTotal) + ",\"lines\":[";
  for (std::size_t i = 0; i < hostLog.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"text\":";
    AppendString(out, hostLog[i].text);
    out += ",\"count\":" + std::to_string(hostLog[i].count) + "}";
  }
  return out + "]}";
}

int WebView::StreamCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return streams;
}

bool WebView::TakeNewViewer(int& openPages) {
  std::lock_guard<std::mutex> lock(mutex);
  if (openedEventStreams == announcedEventStreams) return false;
  announcedEventStreams = openedEventStreams;
  openPages = eventStreams;
  return true;
}

bool WebView::WaitForStreamCount(int count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [&] { return streams == count; });
}

int WebView::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return openConnections;
}

bool WebView::WaitForConnectionCount(int count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [&] { return openConnections == count; });
}

}  // namespace handcast::desk
