// The hand view's HTTP side, in process, over loopback: the page and its
// files, 404 for anything else, the event stream (skeleton first, then the
// published snapshots, names escaped, "stale" after half a second without a
// new frame), streams that outlive clients that go away, batches of
// connect/disconnect cycles that leave no stream, thread or open handle
// behind (and a seam that proves a kept socket would be seen), the limit on
// open streams, a taken port and a foreign address as clear errors; and the
// parsing of --web's [ADDRESS:]PORT.
//
// A publisher thread plays the simulator's main loop while clients come and
// go; every wait is for an event (a count reaching a value, a client's
// receiver returning), bounded by a time limit.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/listen_socket.h"
#include "platform/open_handles.h"
#include "platform/process.h"
#include "tool_files.h"
#include "tools/hand_view/web_view.h"
#include "tools/host_simulator/host_options.h"

namespace {

using handcast::desk::DeviceSnapshot;
using handcast::desk::WebView;
using handcast::desk::WebViewAddressLines;
namespace platform = handcast::platform;

DeviceSnapshot Device(const std::string& name, long long frames) {
  DeviceSnapshot device;
  device.name = name;
  device.actor = "Ann";
  device.hand = "Left";
  device.framesPerSecond = 120;
  device.committedFrames = frames;
  device.hasFrame = frames > 0;
  device.frameId = static_cast<int>(frames);
  device.channels.assign(60, 0.0f);
  for (int j = 0; j < 15; ++j) device.channels[static_cast<std::size_t>(4 * j)] = 1.0f;
  device.channels[1] = 0.25f;
  return device;
}

// A client that speaks raw bytes, as a hostile one does: heads that trickle
// or never end, bodies the server should never read.
class RawClient {
 public:
  explicit RawClient(int port) : socket_(platform::ConnectToLoopback(port)) {
    if (Connected()) platform::SetConnectionTimeouts(socket_, 10000, 10000);
  }
  ~RawClient() {
    if (Connected()) platform::CloseConnection(socket_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return socket_ != platform::kNoConnection; }
  void Send(const std::string& bytes) { platform::SendOnConnection(socket_, bytes); }
  // True when the server has answered or closed: something, or the end, is
  // waiting to be read.
  bool Answered() const {
    char byte;
    return platform::PeekConnection(socket_, &byte, 1, 0) >= 0;
  }
  // Everything until the server closes (or 10 s pass without a byte).
  std::string ReadToEnd() {
    std::string text;
    char buffer[4096];
    for (;;) {
      const int count = platform::ReceiveOnConnection(socket_, buffer, sizeof buffer);
      if (count <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }
  // The status of the answer read to the end; 0 when there is none.
  int Status() {
    const std::string answer = ReadToEnd();
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::atoi(answer.c_str() + 9);
  }

 private:
  std::uintptr_t socket_;
};

std::string Head(const std::string& method, const std::string& path, int port, const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(view.Start("127.0.0.1", 0, error)) << error;
    ASSERT_GT(view.Port(), 0);
  }

  void TearDown() override {
    StopPublishing();
    view.Stop();
  }

  // Publishes a snapshot every few milliseconds, a new frame each time.
  void StartPublishing() {
    publisher = std::thread([this] {
      long long frames = 1;
      double nowMs = 0;
      while (!stopPublishing) {
        nowMs += handcast::desk::kPublishIntervalMs;
        view.Publish(nowMs, {Device("Ann_LeftHand", frames++)});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }

  void StopPublishing() {
    stopPublishing = true;
    if (publisher.joinable()) publisher.join();
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", view.Port());
    client.set_read_timeout(std::chrono::seconds(10));
    return client;
  }

  // Reads the event stream until `events` events of kind "frame" came in,
  // then goes away. Returns what was read.
  std::string ReadEvents(int events) {
    httplib::Client client = Client();
    std::string text;
    client.Get("/events", [&](const char* data, std::size_t length) {
      text.append(data, length);
      std::size_t count = 0;
      for (std::size_t at = text.find("event: frame\n"); at != std::string::npos;
           at = text.find("event: frame\n", at + 1)) {
        ++count;
      }
      // A complete event ends with a blank line.
      return !(static_cast<int>(count) >= events && text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0);
    });
    return text;
  }

  WebView view;
  std::thread publisher;
  std::atomic<bool> stopPublishing{false};
};

TEST_F(WebViewTest, ServesThePageAndItsFiles) {
  httplib::Client client = Client();
  struct Case {
    const char* path;
    const char* type;
    const char* contains;
  };
  const Case cases[] = {
      {"/", "text/html", "id=\"hand-view-joints\""},
      {"/index.html", "text/html", "<script src=\"hand_view.js\">"},
      {"/hand_view.js", "text/javascript", "new EventSource('events')"},
      {"/hand_view.css", "text/css", ".device.stale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = client.Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type").rfind(c.type, 0), 0u)
        << result->get_header_value("Content-Type");
    EXPECT_NE(result->body.find(c.contains), std::string::npos);
  }
}

TEST_F(WebViewTest, UnknownPathsAreNotFound) {
  httplib::Client client = Client();
  for (const char* path : {"/nope", "/index.htm", "/events/more", "/hand_view.js/x",
                           "/../tools/hand_view/web/index.html", "/favicon.ico", "/HAND_VIEW.JS"}) {
    SCOPED_TRACE(path);
    const auto result = client.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
  }
  const auto post = client.Post("/events", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_GE(post->status, 400);
}

TEST_F(WebViewTest, StreamSendsTheSkeletonThenSnapshots) {
  DeviceSnapshot odd = Device("Ann \"Two\" \\ \x01_RightHand", 3);
  odd.hand = "Right";
  view.Publish(0, {Device("Ann_LeftHand", 2), odd});
  const std::string text = ReadEvents(1);
  const std::size_t skeleton = text.find("event: skeleton\ndata: {\"units\":\"mm\"");
  const std::size_t frame = text.find("event: frame\ndata: {\"t\":0.0,\"devices\":[");
  ASSERT_NE(skeleton, std::string::npos) << text;
  ASSERT_NE(frame, std::string::npos) << text;
  EXPECT_LT(skeleton, frame);
  EXPECT_NE(text.find("\"name\":\"Ann_LeftHand\",\"actor\":\"Ann\",\"hand\":\"Left\",\"fps\":120.0,"
                      "\"frameId\":2,\"frames\":2,\"ageMs\":0,\"stale\":false,\"q\":[1,0.25,0,0,1,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"name\":\"Ann \\\"Two\\\" \\\\ \\u0001_RightHand\""), std::string::npos) << text;
}

TEST_F(WebViewTest, SnapshotCarriesEachDevicesStreamStatusOrNull) {
  DeviceSnapshot told = Device("Ann_LeftHand", 2);
  told.hasStreamStatus = true;
  told.streamState = "no-data";
  told.streamAgeMs = 2350;
  told.streamText = "no stream data for \"2.3\" s";
  view.Publish(0, {told, Device("Ann_RightHand", 2)});
  const std::string text = ReadEvents(1);
  EXPECT_NE(text.find("\"name\":\"Ann_LeftHand\""), std::string::npos) << text;
  EXPECT_NE(text.find("],\"stream\":{\"state\":\"no-data\",\"ageMs\":2350,\"fps\":0.0,"
                      "\"text\":\"no stream data for \\\"2.3\\\" s\"}}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("],\"stream\":null}]}"), std::string::npos) << text;
}

TEST_F(WebViewTest, HostLogGoesOutAsTheNewestLinesWithRepeatsCountedBeforeTheFrame) {
  // A page that opens late still gets the log's end: 45 lines, the last
  // one twice, and one that looks like markup (the page inserts it as text;
  // the JSON keeps it as it is).
  for (int i = 0; i < 43; ++i) view.AddHostLogLine("[Handcast] line " + std::to_string(i));
  view.AddHostLogLine("<b>[Handcast]</b> \"quoted\" \x01");
  view.AddHostLogLine("<b>[Handcast]</b> \"quoted\" \x01");
  const std::string json = view.HostLogJson();
  EXPECT_EQ(json.rfind("{\"total\":45,\"lines\":[{\"text\":\"[Handcast] line 4\",\"count\":1},", 0), 0u) << json;
  EXPECT_EQ(json.find("line 3\""), std::string::npos) << json;  // the oldest went
  EXPECT_NE(json.find(",{\"text\":\"<b>[Handcast]</b> \\\"quoted\\\" \\u0001\",\"count\":2}]}"), std::string::npos)
      << json;
  view.Publish(0, {Device("Ann_LeftHand", 2)});
  const std::string text = ReadEvents(1);
  const std::size_t log = text.find("event: log\ndata: " + json + "\n\n");
  ASSERT_NE(log, std::string::npos) << text;
  EXPECT_LT(log, text.find("event: frame\n"));
}

TEST_F(WebViewTest, EachNewPageIsAnnouncedOnce) {
  int open = -1;
  EXPECT_FALSE(view.TakeNewViewer(open));
  view.Publish(0, {Device("Ann_LeftHand", 1)});
  ReadEvents(1);
  ReadEvents(1);
  ASSERT_TRUE(view.TakeNewViewer(open));
  EXPECT_GE(open, 0);
  EXPECT_FALSE(view.TakeNewViewer(open));
  // A page file is no viewer.
  httplib::Client client = Client();
  ASSERT_TRUE(client.Get("/"));
  EXPECT_FALSE(view.TakeNewViewer(open));
}

TEST_F(WebViewTest, DeviceIsStaleHalfASecondAfterItsLastNewFrame) {
  struct Step {
    double nowMs;
    long long frames;
    const char* expected;
  };
  const Step steps[] = {
      {0, 0, "\"ageMs\":-1,\"stale\":true"},                                               // no frame yet
      {100, 4, "\"ageMs\":0,\"stale\":false"},                                             // the first frame
      {600, 4, "\"ageMs\":500,\"stale\":false"},                                           // half a second, not more
      {601, 4, "\"ageMs\":501,\"stale\":true"},  {700, 5, "\"ageMs\":0,\"stale\":false"},  // a new frame
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.nowMs);
    view.Publish(step.nowMs, {Device("Ann_LeftHand", step.frames)});
    const std::string text = ReadEvents(1);
    EXPECT_NE(text.find(step.expected), std::string::npos) << text;
  }
}

// Connect/disconnect cycles in two batches: what the open-handle count grows
// by in each. A server that keeps one handle per connection grows both by
// kLeakCycles. The process's own background handles move a little too (seen:
// up to a dozen in the first batch under Wine, while its handles settle), so a
// leak must show in both batches, and the line sits well inside the gap.
namespace platform = handcast::platform;

constexpr int kLeakCycles = 100;
constexpr int kLeakSeen = kLeakCycles * 3 / 5;

class WebViewHandleTest : public WebViewTest {
 protected:
  // The smaller growth of the two batches; none if the count cannot be read
  // or a cycle failed (which is then reported).
  std::optional<int> SmallerBatchGrowth() {
    StartPublishing();
    // The first cycle opens what the server keeps for good (its thread pool).
    EXPECT_NE(ReadEvents(1).find("event: frame"), std::string::npos);
    EXPECT_TRUE(view.WaitForStreamCount(0, std::chrono::seconds(10)));
    // A connection's thread outlives its stream by the closing of its socket.
    EXPECT_TRUE(view.WaitForConnectionCount(0, std::chrono::seconds(10)));
    int before = platform::OpenHandleCount();
    if (before < 0) {
      ADD_FAILURE() << "this system does not tell its open handles";
      return std::nullopt;
    }
    int smallest = 0;
    for (int batch = 0; batch < 2; ++batch) {
      for (int cycle = 0; cycle < kLeakCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_NE(ReadEvents(2).find("event: frame"), std::string::npos);
        if (!view.WaitForStreamCount(0, std::chrono::seconds(10))) {
          ADD_FAILURE() << view.StreamCount() << " streams still open";
          return std::nullopt;
        }
      }
      EXPECT_TRUE(view.WaitForConnectionCount(0, std::chrono::seconds(10)));
      const int after = platform::OpenHandleCount();
      const int growth = after - before;
      smallest = batch == 0 ? growth : std::min(smallest, growth);
      before = after;
    }
    return smallest;
  }
};

TEST_F(WebViewHandleTest, StreamOutlivesClientsThatGoAwayAndLeavesNothingBehind) {
  const std::optional<int> growth = SmallerBatchGrowth();
  ASSERT_TRUE(growth);
  EXPECT_LT(*growth, kLeakSeen) << "open handles grew by at least " << *growth << " in each batch of " << kLeakCycles
                                << " connections";

  // Still serving: a client that stays gets a steady stream.
  const std::string text = ReadEvents(20);
  EXPECT_NE(text.find("event: skeleton"), std::string::npos);
  httplib::Client client = Client();
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// The check above would pass a server that leaks if it could not see a leak:
// with the seam that keeps a socket per connection it must fail.
TEST_F(WebViewHandleTest, HandleCheckSeesOneSocketKeptPerConnection) {
  WebView::KeepOneSocketPerStreamForTesting(true);
  const std::optional<int> growth = SmallerBatchGrowth();
  WebView::KeepOneSocketPerStreamForTesting(false);
  ASSERT_TRUE(growth);
  EXPECT_GE(*growth, kLeakSeen);
}

TEST_F(WebViewTest, RefusesStreamsBeyondTheLimitAndStopEndsOpenOnes) {
  StartPublishing();
  std::vector<std::thread> readers;
  std::atomic<int> ended{0};
  for (int i = 0; i < handcast::desk::kMaxEventStreams; ++i) {
    readers.emplace_back([this, &ended] {
      httplib::Client client = Client();
      client.Get("/events", [](const char*, std::size_t) { return true; });
      ++ended;
    });
  }
  ASSERT_TRUE(view.WaitForStreamCount(handcast::desk::kMaxEventStreams, std::chrono::seconds(10)));
  httplib::Client client = Client();
  const auto refused = client.Get("/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  StopPublishing();
  view.Stop();  // returns only once every stream has ended
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(ended, handcast::desk::kMaxEventStreams);
  EXPECT_EQ(view.StreamCount(), 0);
}

TEST_F(WebViewTest, TakenPortAndForeignAddressAreClearErrors) {
  WebView second;
  std::string error;
  EXPECT_FALSE(second.Start("127.0.0.1", view.Port(), error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(view.Port()) + ": the port is in use by another program"),
            std::string::npos)
      << error;

  error.clear();
  EXPECT_FALSE(second.Start("192.0.2.1", 8080, error));  // a documentation address
  EXPECT_NE(error.find("192.0.2.1: it is not an address of this computer"), std::string::npos) << error;

  // The first server is unaffected.
  httplib::Client client = Client();
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(WebViewTest, AnswersOnlyGetAndHeadAndNeverReadsABody) {
  // Each head announces 100 MB and sends a few bytes of it: a server that
  // read bodies before answering would wait for the rest.
  const std::string body(1024, 'x');
  struct Case {
    const char* method;
    const char* path;
    const char* extra;
    int status;
  };
  const Case cases[] = {
      {"POST", "/", "Content-Length: 100000000\r\n", 405},
      {"POST", "/events", "Content-Type: text/plain\r\nContent-Length: 100000000\r\n", 405},
      {"PUT", "/index.html", "Content-Length: 100000000\r\n", 405},
      {"PATCH", "/", "Transfer-Encoding: chunked\r\n", 405},
      {"DELETE", "/", "Content-Length: 100000000\r\n", 405},
      {"OPTIONS", "/", "", 405},
      {"POST", "/", "Content-Length: 100000000\r\nExpect: 100-continue\r\n", 405},
      {"GET", "/", "Content-Length: 100000000\r\n", 413},
      {"GET", "/events", "Transfer-Encoding: chunked\r\n", 413},
      {"GET", "/", "Content-Length: 0\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.extra);
    RawClient client(view.Port());
    ASSERT_TRUE(client.Connected());
    client.Send(Head(c.method, c.path, view.Port(), c.extra));
    if (c.status != 200) client.Send(body);
    const std::string answer = client.ReadToEnd();
    ASSERT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer;
    EXPECT_EQ(std::atoi(answer.c_str() + 9), c.status) << answer;
    if (c.status == 405) {
      EXPECT_NE(answer.find("Allow: GET, HEAD"), std::string::npos) << answer;
    }
  }
  // HEAD answers as GET does, without the file.
  httplib::Client client = Client();
  const auto head = client.Head("/hand_view.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
}

TEST(WebViewHost, OnlyNamesOfTheBoundLoopbackAddressAreAccepted) {
  using handcast::desk::HostHeaderNamesView;
  struct Case {
    const char* value;
    const char* bound;
    int port;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, true},
      {"localhost:8080", "127.0.0.1", 8080, true},
      {"LocalHost:8080", "127.0.0.1", 8080, true},
      {"localhost:8080", "localhost", 8080, true},
      {"LOCALHOST:8080", "localhost", 8080, true},
      {"[::1]:9000", "::1", 9000, true},
      {"localhost", "127.0.0.1", 80, true},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"127.0.0.1:80", "127.0.0.1", 80, true},
      {"localhost", "127.0.0.1", 8080, false},  // no port: only port 80
      {"127.0.0.1", "127.0.0.1", 8080, false},
      {"127.0.0.1:8081", "127.0.0.1", 8080, false},
      {"127.0.0.2:8080", "127.0.0.1", 8080, false},
      {"127.0.0.1:8080", "localhost", 8080, false},  // not the bound name
      {"attacker.example:8080", "127.0.0.1", 8080, false},
      {"localhost.attacker.example:8080", "127.0.0.1", 8080, false},
      {"127.0.0.1:8080.attacker.example", "127.0.0.1", 8080, false},
      {"::1:9000", "::1", 9000, false},
      {"", "127.0.0.1", 8080, false},
      {" localhost:8080", "127.0.0.1", 8080, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " for " + c.bound + ":" + std::to_string(c.port));
    EXPECT_EQ(HostHeaderNamesView(c.value, c.bound, c.port), c.accepted);
  }
}

TEST_F(WebViewTest, ForeignHostHeaderIsRefusedEverywhere) {
  const std::string port = std::to_string(view.Port());
  struct Case {
    const char* path;
    std::string host;  // empty: no Host header
    int status;
  };
  const Case cases[] = {
      {"/", "127.0.0.1:" + port, 200},        {"/", "LOCALHOST:" + port, 200},
      {"/", "attacker.example:" + port, 421}, {"/events", "attacker.example:" + port, 421},
      {"/hand_view.js", "localhost", 421},    {"/", "", 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " Host " + c.host);
    RawClient client(view.Port());
    ASSERT_TRUE(client.Connected());
    const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    client.Send(std::string("GET ") + c.path + " HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(client.Status(), c.status);
  }
  EXPECT_EQ(view.StreamCount(), 0);
  EXPECT_FALSE(view.OpenToNetwork());
}

// The body of a raw answer: what follows its head.
std::string Body(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

TEST_F(WebViewTest, RangeHeadersAreIgnoredAndTheWholeFileIsServed) {
  httplib::Client plain = Client();
  const auto whole = plain.Get("/hand_view.js");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  // 2,700 ranges fit one 8 KB header line: a server that honours them sends
  // the file 2,700 times over.
  std::string many = "bytes=0-";
  for (int i = 1; i < 2700; ++i) many += ",0-";
  for (const std::string& range :
       {many, std::string("bytes=0-9"), std::string("bytes=-5"), std::string("bytes=100-200, 300-400")}) {
    SCOPED_TRACE(range.substr(0, 40));
    RawClient client(view.Port());
    ASSERT_TRUE(client.Connected());
    client.Send(Head("GET", "/hand_view.js", view.Port(), "Range: " + range + "\r\n"));
    const std::string answer = client.ReadToEnd();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 200);
    EXPECT_EQ(answer.find("Content-Range"), std::string::npos) << answer.substr(0, 400);
    EXPECT_EQ(answer.find("multipart"), std::string::npos) << answer.substr(0, 400);
    EXPECT_EQ(Body(answer), whole->body);
  }
}

TEST_F(WebViewTest, TwoHostHeadersAreABadRequest) {
  const std::string good = "Host: 127.0.0.1:" + std::to_string(view.Port()) + "\r\n";
  const std::string evil = "Host: attacker.example:" + std::to_string(view.Port()) + "\r\n";
  for (const std::string& hosts : {good + evil, evil + good, good + good}) {
    SCOPED_TRACE(hosts);
    RawClient client(view.Port());
    ASSERT_TRUE(client.Connected());
    client.Send("GET / HTTP/1.1\r\n" + hosts + "\r\n");
    EXPECT_EQ(client.Status(), 400);
  }
}

TEST(WebViewHead, AHeadOfBareLineFeedsIsAnsweredAtOnce) {
  // A deadline longer than the client waits: only a head taken as ended
  // gets an answer at all.
  WebView view(std::chrono::seconds(60));
  std::string error;
  ASSERT_TRUE(view.Start("127.0.0.1", 0, error)) << error;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(view.Port());
  for (const std::string& head : {"GET / HTTP/1.1\n" + host + "\n\n", "GET / HTTP/1.1\r\n" + host + "\n\n",
                                  "GET / HTTP/1.1\n" + host + "\r\n\r\n"}) {
    SCOPED_TRACE(head);
    RawClient client(view.Port());
    ASSERT_TRUE(client.Connected());
    client.Send(head);
    const std::string answer = client.ReadToEnd();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("CR LF"), std::string::npos) << answer;
  }
  // The same head with CR LF line ends is served.
  RawClient client(view.Port());
  ASSERT_TRUE(client.Connected());
  client.Send("GET / HTTP/1.1\r\n" + host + "\r\n\r\n");
  EXPECT_EQ(client.Status(), 200);
}

TEST(WebViewHead, TricklingOrEndlessHeadsAreCutAndTheViewStaysUp) {
  // A short deadline keeps the test quick; the rule is the same.
  WebView view(std::chrono::milliseconds(300));
  std::string error;
  ASSERT_TRUE(view.Start("127.0.0.1", 0, error)) << error;

  // One byte every 20 ms, far inside any per-read timeout, of a head that
  // never ends: cut with 408 once the deadline has passed.
  {
    RawClient client(view.Port());
    ASSERT_TRUE(client.Connected());
    client.Send("GET / HTTP/1.1\r\nX-Slow: ");
    int sent = 0;
    while (!client.Answered() && sent < 500) {  // 10 s at most
      client.Send("a");
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(sent, 500) << "the trickling head was never cut";
    const std::string answer = client.ReadToEnd();
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
  }
  // A head longer than the cap, sent at once: 431, before the deadline.
  {
    RawClient client(view.Port());
    ASSERT_TRUE(client.Connected());
    client.Send("GET / HTTP/1.1\r\nX-Long: " +
                std::string(static_cast<std::size_t>(handcast::desk::kMaxRequestHeadBytes), 'b'));
    EXPECT_EQ(client.Status(), 431);
  }
  // A head just under the cap, in lines the library takes (up to 8 KB each),
  // is served.
  {
    RawClient client(view.Port());
    ASSERT_TRUE(client.Connected());
    std::string extra;
    const std::size_t room =
        static_cast<std::size_t>(handcast::desk::kMaxRequestHeadBytes) - Head("GET", "/", view.Port()).size() - 1;
    while (extra.size() + 16 < room) {
      const std::size_t value = std::min<std::size_t>(4000, room - extra.size() - 12);
      extra += "X-Pad: " + std::string(value, 'c') + "\r\n";
    }
    client.Send(Head("GET", "/", view.Port(), extra));
    EXPECT_EQ(client.Status(), 200);
  }
  ASSERT_TRUE(view.WaitForConnectionCount(0, std::chrono::seconds(10)));
  view.Stop();
}

TEST(WebViewLimit, PageAnswersWhileThirtySlowClientsHoldConnectionsAndAtTheLimitTheOldestMakesRoom) {
  // A deadline longer than the test, so that no slow client is cut meanwhile.
  WebView view(std::chrono::seconds(60));
  std::string error;
  ASSERT_TRUE(view.Start("127.0.0.1", 0, error)) << error;
  auto Client = [&view] {
    httplib::Client client("127.0.0.1", view.Port());
    client.set_read_timeout(std::chrono::seconds(10));
    return client;
  };
  // Thirty connections that send nothing, or half a head.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 30; ++i) {
    slow.push_back(std::make_unique<RawClient>(view.Port()));
    ASSERT_TRUE(slow.back()->Connected());
    if (i % 2 == 1) slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.");
  }
  ASSERT_TRUE(view.WaitForConnectionCount(30, std::chrono::seconds(10))) << view.ConnectionCount();
  {
    httplib::Client client = Client();
    for (const char* path : {"/", "/hand_view.js", "/hand_view.css"}) {
      SCOPED_TRACE(path);
      const auto page = client.Get(path);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->status, 200);
    }
  }
  // Fill up to the limit; the next connection takes the place of the oldest
  // slow one, which is closed unanswered, and of no other.
  while (static_cast<int>(slow.size()) < handcast::desk::kMaxConnections) {
    slow.push_back(std::make_unique<RawClient>(view.Port()));
    ASSERT_TRUE(slow.back()->Connected());
  }
  ASSERT_TRUE(view.WaitForConnectionCount(handcast::desk::kMaxConnections, std::chrono::seconds(10)))
      << view.ConnectionCount();
  {
    RawClient extra(view.Port());
    extra.Send(Head("GET", "/", view.Port()));
    EXPECT_EQ(extra.Status(), 200);
  }
  EXPECT_TRUE(slow.front()->Answered());
  EXPECT_EQ(slow.front()->ReadToEnd(), "");
  for (std::size_t i = 1; i < slow.size(); ++i) EXPECT_FALSE(slow[i]->Answered()) << i;
  // The served one has gone, and the slot of the closed one is free.
  EXPECT_TRUE(view.WaitForConnectionCount(handcast::desk::kMaxConnections - 1, std::chrono::seconds(10)))
      << view.ConnectionCount();
}

// Idle sockets that reconnect as soon as they are closed, far more than the
// limit: each one closed comes back at once, yet a browser's request, head
// sent with the connection, is served every time.
TEST(WebViewLimit, ABrowsersRequestIsServedWhileAThousandIdleSocketsReconnect) {
  WebView view(std::chrono::seconds(60));
  std::string error;
  ASSERT_TRUE(view.Start("127.0.0.1", 0, error)) << error;
  const std::wstring output = handcast::testing::InBinaryFolder("web_view_test_flood.out");
  int floodExit = -1;
  std::thread flood([&] {
    floodExit = platform::RunProgram(handcast::testing::InBinaryFolder(CONNECTION_FLOOD_FILE),
                                     {std::to_wstring(view.Port()), L"1000", L"120"}, output);
  });
  // The flood holds every connection the view takes.
  EXPECT_TRUE(view.WaitForConnectionCount(handcast::desk::kMaxConnections, std::chrono::seconds(60)))
      << view.ConnectionCount();
  int served = 0;
  constexpr int kProbes = 20;
  for (int i = 0; i < kProbes; ++i) {
    RawClient probe(view.Port());
    if (!probe.Connected()) continue;
    probe.Send(Head("GET", "/hand_view.css", view.Port()));
    if (probe.Status() == 200) ++served;
  }
  EXPECT_EQ(served, kProbes);
  view.Stop();  // the flood's next connection is refused, and it ends
  flood.join();
  EXPECT_EQ(floodExit, 0) << handcast::testing::ReadFile(output);
}

TEST_F(WebViewTest, StopEndsSlowClientsAndAStreamNoOneReadsPromptly) {
  // Snapshots of a couple of hundred devices fill a reader's socket buffers
  // within a moment, so the stream's sends block.
  std::vector<DeviceSnapshot> many;
  for (int i = 0; i < 200; ++i) many.push_back(Device("Ann_" + std::to_string(i), 1));
  publisher = std::thread([this, many]() mutable {
    double nowMs = 0;
    while (!stopPublishing) {
      nowMs += handcast::desk::kPublishIntervalMs;
      for (auto& device : many) ++device.committedFrames;
      view.Publish(nowMs, many);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  RawClient stalled(view.Port());
  stalled.Send(Head("GET", "/events", view.Port()));
  RawClient idle(view.Port());
  RawClient trickling(view.Port());
  trickling.Send("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(view.WaitForStreamCount(1, std::chrono::seconds(10)));
  ASSERT_TRUE(view.WaitForConnectionCount(3, std::chrono::seconds(10)));

  StopPublishing();
  const auto start = std::chrono::steady_clock::now();
  view.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  // The bound the host's exit relies on.
  EXPECT_LT(took, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(view.ConnectionCount(), 0);
  EXPECT_EQ(view.StreamCount(), 0);
}

TEST(WebViewOption, ParsesAddressAndPort) {
  using handcast::desk::ParseHostOptions;
  using handcast::desk::UsageError;
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  const Case good[] = {
      {"8080", "127.0.0.1", 8080},   {"0", "127.0.0.1", 0},
      {"0.0.0.0:80", "0.0.0.0", 80}, {"localhost:65535", "localhost", 65535},
      {"[::1]:9000", "::1", 9000},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    const auto options = ParseHostOptions({"--web", c.text});
    ASSERT_TRUE(options.webPort.has_value());
    EXPECT_EQ(*options.webPort, c.port);
    EXPECT_EQ(options.webHost, c.host);
  }
  EXPECT_FALSE(ParseHostOptions({}).webPort.has_value());
  EXPECT_EQ(*ParseHostOptions({"--web=8081"}).webPort, 8081);

  for (const char* bad : {"", "x", "65536", "-1", ":80", "::1:80", "8080 ", "host:", "1.2.3.4:x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseHostOptions({"--web", bad}), UsageError);
  }
  EXPECT_THROW(ParseHostOptions({"--web"}), UsageError);
  EXPECT_THROW(ParseHostOptions({"--web", "8080", "--web", "8081"}), UsageError);
}

TEST(WebViewOption, AddressLinesNameWhatABrowserCanOpen) {
  const struct Case {
    const char* host;
    std::vector<std::string> networkAddresses;
    std::vector<std::string> lines;
  } cases[] = {
      {"127.0.0.1", {"192.168.1.5"}, {"hand view: http://127.0.0.1:8080/"}},
      {"::1", {}, {"hand view: http://[::1]:8080/"}},
      {"192.168.1.5", {"192.168.1.5"}, {"hand view: http://192.168.1.5:8080/"}},
      {"0.0.0.0",
       {"192.168.1.5", "10.0.0.3"},
       {"hand view: http://127.0.0.1:8080/",
        "hand view: from another computer: http://192.168.1.5:8080/ or http://10.0.0.3:8080/"}},
      {"0.0.0.0",
       {},
       {"hand view: http://127.0.0.1:8080/",
        "hand view: from another computer: http://ADDRESS:8080/ with this computer's network address (none was "
        "found now)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(WebViewAddressLines(c.host, 8080, c.networkAddresses), c.lines);
  }
}

}  // namespace
