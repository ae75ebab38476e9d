// RokokoUDPReceiver over the loopback interface: delivery, the datagrams it
// skips, its error reports, the shared socket-library start-up and the ends
// of its receive loop.
//
// Every receiver here binds an ephemeral port (SetPortForTesting(0)), because
// suites of several build trees run at once; only UdpReceiverFixedPort binds
// the stream's own port, under ctest's port14043 lock. Waits are bounded
// condition-variable waits on what the receive thread delivers or reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "every_line_clock.h"
#include "platform/winsock.h"
#include "stream/rokoko_udp_receiver.h"

// Reaches the receiver's insides for the two ends of the receive loop that
// no datagram can bring about.
struct RokokoUDPReceiverTestAccess {
  // Takes the socket away under the running loop, so that its next select
  // fails on an invalid socket. The field keeps the stale handle: the loop
  // reads it without a lock. The system may hand the number out again, so
  // the test opens nothing until the loop has reported the failure.
  static void CloseSocketUnderLoop(RokokoUDPReceiver& receiver) { closesocket(receiver.udpSocket); }

  // After CloseSocketUnderLoop, once the loop no longer reads the socket:
  // keeps the receiver from closing the stale handle a second time.
  static void ForgetClosedSocket(RokokoUDPReceiver& receiver) { receiver.udpSocket = INVALID_SOCKET; }

  static void JoinReceiveThread(RokokoUDPReceiver& receiver) { receiver.receiveThread.join(); }
  static bool ThreadUnjoined(const RokokoUDPReceiver& receiver) { return receiver.receiveThread.joinable(); }
  static bool Running(const RokokoUDPReceiver& receiver) { return receiver.running.load(); }
};

namespace {

// These cases check the line of every failure they cause, repeats included.
const bool kEveryLineWritten = (handcast_test::WriteEveryRepeatedLine(), true);

using Access = RokokoUDPReceiverTestAccess;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

constexpr auto kWait = std::chrono::seconds(10);

std::string ErrorLine(const std::string& message) { return "[RokokoUDPReceiver] Error: " + message; }

// "select() error: " and a non-zero system error code.
bool IsSelectErrorWithCode(const std::string& message) {
  const std::string prefix = "select() error: ";
  if (message.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string code = message.substr(prefix.size());
  return !code.empty() && code != "0" && code.find_first_not_of("0123456789") == std::string::npos;
}

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + size);
  return bytes;
}

// Collects what is written to std::cerr, line by line, while it lives.
class ErrorOutput : public std::streambuf {
 public:
  ErrorOutput() { previous_ = std::cerr.rdbuf(this); }
  ~ErrorOutput() override { std::cerr.rdbuf(previous_); }
  ErrorOutput(const ErrorOutput&) = delete;
  ErrorOutput& operator=(const ErrorOutput&) = delete;

  Lines Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  bool WaitForLines(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return lines_.size() >= count; });
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(mutex_);
    if (traits_type::to_char_type(c) == '\n') {
      lines_.push_back(current_);
      current_.clear();
      changed_.notify_all();
    } else {
      current_.push_back(traits_type::to_char_type(c));
    }
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (std::streamsize i = 0; i < count; ++i) overflow(traits_type::to_int_type(text[i]));
    return count;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string current_;
  Lines lines_;
  std::streambuf* previous_ = nullptr;
};

struct Datagram {
  Bytes bytes;
  std::string sender;
};

// The data callback's far end: keeps every delivered datagram.
class Collector {
 public:
  DataCallback Callback() {
    return [this](const Bytes& bytes, const std::string& sender) { Add(bytes, sender); };
  }

  void Add(const Bytes& bytes, const std::string& sender) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({bytes, sender});
    changed_.notify_all();
  }

  bool WaitFor(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return received_.size() >= count; });
  }

  std::vector<Datagram> Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Datagram> received_;
};

// The test's own reference on the socket library, for its plain sockets.
class SocketLibrary {
 public:
  SocketLibrary() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketLibrary() {
    if (started_) WSACleanup();
  }
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

 private:
  bool started_ = false;
};

// A plain UDP socket playing the stream's sender, or holding a port.
class TestSocket {
 public:
  TestSocket() = default;
  ~TestSocket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  // Binds to `address`:`port` (0: ephemeral), with room to send the
  // largest datagram.
  bool Open(const char* address, int port) {
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET) return false;
    int sendBuffer = 1 << 20;
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
               static_cast<socklen_t>(sizeof(sendBuffer)));
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1) return false;
    return bind(socket_, reinterpret_cast<sockaddr*>(&local), static_cast<socklen_t>(sizeof(local))) == 0;
  }

  int Port() const {
    sockaddr_in bound;
    std::memset(&bound, 0, sizeof(bound));
    socklen_t length = static_cast<socklen_t>(sizeof(bound));
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
    return ntohs(bound.sin_port);
  }

  // Sends to 127.0.0.1:`port`; true when the whole datagram went out.
  bool SendTo(int port, const Bytes& bytes) {
    sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const int sent = sendto(socket_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                            reinterpret_cast<sockaddr*>(&to), static_cast<socklen_t>(sizeof(to)));
    return sent == static_cast<int>(bytes.size());
  }

  // The source address text of the next datagram to arrive here; empty when
  // none arrives within the wait.
  std::string ReceiveSourceText() {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(socket_, &readSet);
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(kWait.count());
    if (select(static_cast<int>(socket_) + 1, &readSet, nullptr, nullptr, &timeout) <= 0) return "";
    char buffer[16];
    sockaddr_in from;
    std::memset(&from, 0, sizeof(from));
    if (handcast::platform::ReceiveDatagram(socket_, buffer, sizeof(buffer), &from) < 0) return "";
    char text[22] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    return text;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

class UdpReceiver : public ::testing::Test {
 protected:
  void SetUp() override { RokokoUDPReceiver::SetPortForTesting(0); }
  void TearDown() override { RokokoUDPReceiver::SetPortForTesting(-1); }

  // An initialised, listening receiver on an ephemeral port; null (with a
  // failure recorded) when it cannot be set up.
  static std::unique_ptr<RokokoUDPReceiver> Listening(DataCallback callback) {
    auto receiver = std::make_unique<RokokoUDPReceiver>();
    if (!receiver->Initialize()) {
      ADD_FAILURE() << "Initialize: " << receiver->GetLastErrorMessage();
      return nullptr;
    }
    receiver->SetDataCallback(std::move(callback));
    if (!receiver->StartListening()) {
      ADD_FAILURE() << "StartListening: " << receiver->GetLastErrorMessage();
      return nullptr;
    }
    return receiver;
  }

  // The start of most cases: a receiver on a free port that hands what it
  // receives to collector_.
  void Listen() {
    receiver_ = Listening(collector_.Callback());
    ASSERT_NE(receiver_, nullptr);
  }
  // Listen, and a sender on 127.0.0.1.
  void ListenWithSender() {
    ASSERT_NO_FATAL_FAILURE(Listen());
    ASSERT_TRUE(sender_.Open("127.0.0.1", 0));
  }

  // Declared first: destroyed after every socket of the test.
  SocketLibrary library_;
  ErrorOutput errors_;
  // Declared before the receiver, whose thread calls into it.
  Collector collector_;
  std::unique_ptr<RokokoUDPReceiver> receiver_;
  TestSocket sender_;
};

TEST_F(UdpReceiver, DeliversEachDatagramWholeUpToBufferSize) {
  ASSERT_NO_FATAL_FAILURE(ListenWithSender());

  const std::vector<size_t> sizes = {1, 10, 1472, 1473, 9000, 64999, 65000};
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), Pattern(sizes[i])));
    ASSERT_TRUE(collector_.WaitFor(i + 1));
    const std::vector<Datagram> received = collector_.Received();
    ASSERT_EQ(received.size(), i + 1);
    EXPECT_EQ(received.back().bytes, Pattern(sizes[i]));
  }
  EXPECT_THAT(errors_.Get(), ::testing::IsEmpty());
}

// Anybody on the network can send these; they must cost nothing but a read.
TEST_F(UdpReceiver, EmptyAndOverlongDatagramsAreSkippedSilently) {
  ASSERT_NO_FATAL_FAILURE(ListenWithSender());

  // 65507 is the largest payload an IPv4 datagram can carry.
  const std::vector<size_t> sizes = {0, 65001, 65507, 0};
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const Bytes marker = {static_cast<uint8_t>('a' + i)};
    ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), Pattern(sizes[i])));
    ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), marker));
    // Loopback keeps the order of one sender's datagrams, so a skipped one
    // would have arrived before its marker.
    ASSERT_TRUE(collector_.WaitFor(i + 1));
    const std::vector<Datagram> received = collector_.Received();
    ASSERT_EQ(received.size(), i + 1);
    EXPECT_EQ(received.back().bytes, marker);
  }
  EXPECT_TRUE(receiver_->IsListening());
  EXPECT_THAT(errors_.Get(), ::testing::IsEmpty());
  EXPECT_EQ(receiver_->GetLastErrorMessage(), "");
}

TEST_F(UdpReceiver, SenderTextIsTheDottedLoopbackAddressWithoutPort) {
  ASSERT_NO_FATAL_FAILURE(ListenWithSender());

  ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), {'{', '}'}));
  ASSERT_TRUE(collector_.WaitFor(1));
  EXPECT_EQ(collector_.Received()[0].sender, "127.0.0.1");
}

TEST_F(UdpReceiver, SenderTextNamesTheActualSourceAddress) {
  ASSERT_NO_FATAL_FAILURE(Listen());
  if (!sender_.Open("127.0.0.2", 0)) {
    GTEST_SKIP() << "this system does not let a socket bind 127.0.0.2";
  }
  // Wine accepts the bind but binds every interface instead (127.0.0.2 is
  // no interface's address), so its datagrams leave from 127.0.0.1. A plain
  // socket shows what the system really sends.
  TestSocket probe;
  ASSERT_TRUE(probe.Open("127.0.0.1", 0));
  ASSERT_TRUE(sender_.SendTo(probe.Port(), {'p'}));
  const std::string source = probe.ReceiveSourceText();
  if (source != "127.0.0.2") {
    GTEST_SKIP() << "a socket bound to 127.0.0.2 sends from \"" << source << "\" on this system";
  }

  ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), {'{', '}'}));
  ASSERT_TRUE(collector_.WaitFor(1));
  EXPECT_EQ(collector_.Received()[0].sender, "127.0.0.2");
}

TEST_F(UdpReceiver, TakenPortFailsInitializeWithTheBindMessage) {
  TestSocket holder;
  ASSERT_TRUE(holder.Open("0.0.0.0", 0));
  RokokoUDPReceiver::SetPortForTesting(holder.Port());
  const int references = RokokoUDPReceiver::WinsockRefCount();

  RokokoUDPReceiver receiver;
  EXPECT_FALSE(receiver.Initialize());
  const std::string expected = "Failed to bind to port " + std::to_string(holder.Port()) + ". Port may be in use.";
  EXPECT_EQ(receiver.GetLastErrorMessage(), expected);
  EXPECT_EQ(receiver.LastInitializeFailure(), RokokoUDPReceiver::InitializeFailure::kPortNotBound);
  EXPECT_EQ(errors_.Get(), Lines{ErrorLine(expected)});
  EXPECT_EQ(receiver.BoundPort(), -1);
  EXPECT_EQ(RokokoUDPReceiver::WinsockRefCount(), references);

  // What the hub would do next if it ignored the result.
  EXPECT_FALSE(receiver.StartListening());
  EXPECT_EQ(receiver.GetLastErrorMessage(), "UDP socket not initialized");
  EXPECT_FALSE(receiver.IsListening());
}

TEST_F(UdpReceiver, StartListeningWithoutSocketReportsNotInitialized) {
  RokokoUDPReceiver receiver;
  EXPECT_FALSE(receiver.StartListening());
  EXPECT_EQ(receiver.GetLastErrorMessage(), "UDP socket not initialized");
  EXPECT_EQ(errors_.Get(), Lines{ErrorLine("UDP socket not initialized")});
  EXPECT_FALSE(receiver.IsListening());
  EXPECT_FALSE(Access::ThreadUnjoined(receiver));
}

TEST_F(UdpReceiver, SecondStartListeningReportsAlreadyListeningAndKeepsReceiving) {
  ASSERT_NO_FATAL_FAILURE(Listen());

  EXPECT_FALSE(receiver_->StartListening());
  EXPECT_EQ(receiver_->GetLastErrorMessage(), "Already listening");
  EXPECT_EQ(errors_.Get(), Lines{ErrorLine("Already listening")});
  EXPECT_TRUE(receiver_->IsListening());

  ASSERT_TRUE(sender_.Open("127.0.0.1", 0));
  ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), {'x'}));
  EXPECT_TRUE(collector_.WaitFor(1));
}

TEST_F(UdpReceiver, WinsockStartsOnceAndCleansUpWithTheLastReceiver) {
  ASSERT_EQ(RokokoUDPReceiver::WinsockRefCount(), 0);
  // The real Winsock keeps its own count; on POSIX the stub counts calls.
  const bool callsCounted = handcast::platform::SocketStartupCalls() >= 0;
  const int startups = handcast::platform::SocketStartupCalls();
  const int cleanups = handcast::platform::SocketCleanupCalls();

  auto first = std::make_unique<RokokoUDPReceiver>();
  auto second = std::make_unique<RokokoUDPReceiver>();
  ASSERT_TRUE(first->Initialize());
  ASSERT_TRUE(second->Initialize());
  EXPECT_EQ(RokokoUDPReceiver::WinsockRefCount(), 2);
  if (callsCounted) {
    EXPECT_EQ(handcast::platform::SocketStartupCalls(), startups + 1);
  }

  first.reset();
  EXPECT_EQ(RokokoUDPReceiver::WinsockRefCount(), 1);
  if (callsCounted) {
    EXPECT_EQ(handcast::platform::SocketCleanupCalls(), cleanups);
  }
  // The second receiver's socket still works after the first one closed.
  Collector collector;
  second->SetDataCallback(collector.Callback());
  ASSERT_TRUE(second->StartListening());
  TestSocket sender;
  ASSERT_TRUE(sender.Open("127.0.0.1", 0));
  ASSERT_TRUE(sender.SendTo(second->BoundPort(), {'x'}));
  EXPECT_TRUE(collector.WaitFor(1));

  second.reset();
  EXPECT_EQ(RokokoUDPReceiver::WinsockRefCount(), 0);
  if (callsCounted) {
    EXPECT_EQ(handcast::platform::SocketStartupCalls(), startups + 1);
    EXPECT_EQ(handcast::platform::SocketCleanupCalls(), cleanups + 1);
  }
}

TEST_F(UdpReceiver, ThrowingCallbackIsReportedAndNextDatagramDelivered) {
  Collector collector;
  std::atomic<int> calls{0};
  auto receiver = Listening([&](const Bytes& bytes, const std::string& sender) {
    const int call = ++calls;
    if (call == 1) throw std::runtime_error("pipeline failed");
    if (call == 2) throw 7;  // not every throw is a std::exception
    collector.Add(bytes, sender);
  });
  ASSERT_NE(receiver, nullptr);
  TestSocket sender;
  ASSERT_TRUE(sender.Open("127.0.0.1", 0));

  ASSERT_TRUE(sender.SendTo(receiver->BoundPort(), {'1'}));
  ASSERT_TRUE(sender.SendTo(receiver->BoundPort(), {'2'}));
  ASSERT_TRUE(sender.SendTo(receiver->BoundPort(), {'3'}));
  ASSERT_TRUE(collector.WaitFor(1));
  EXPECT_EQ(collector.Received()[0].bytes, Bytes{'3'});
  EXPECT_EQ(errors_.Get(), Lines(2, ErrorLine("Exception in data callback")));
  EXPECT_EQ(receiver->GetLastErrorMessage(), "Exception in data callback");
  EXPECT_TRUE(receiver->IsListening());
}

// A consumer that falls behind must see at once what waited behind the
// datagram it was busy with, in the order it arrived.
TEST_F(UdpReceiver, DatagramsThatWaitedWhileTheCallbackRanComeAsOneBatchInOrder) {
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;
  bool release = false;
  std::vector<Lines> batches;
  auto receiver = std::make_unique<RokokoUDPReceiver>();
  ASSERT_TRUE(receiver->Initialize()) << receiver->GetLastErrorMessage();
  receiver->SetBatchCallback([&](const DatagramBatch& batch) {
    std::unique_lock<std::mutex> lock(mutex);
    Lines texts;
    for (std::size_t i = 0; i < batch.Count(); ++i) {
      texts.emplace_back(reinterpret_cast<const char*>(batch.Data(i)), batch.Size(i));
      EXPECT_EQ(batch.SenderText(i), "127.0.0.1");
      EXPECT_EQ(batch.SenderAddress(i), htonl(INADDR_LOOPBACK));
    }
    batches.push_back(texts);
    busy = true;
    changed.notify_all();
    // The first batch holds the loop until the test has queued the rest.
    if (batches.size() == 1) changed.wait_for(lock, kWait, [&] { return release; });
  });
  ASSERT_TRUE(receiver->StartListening());
  TestSocket sender;
  ASSERT_TRUE(sender.Open("127.0.0.1", 0));

  ASSERT_TRUE(sender.SendTo(receiver->BoundPort(), Pattern(1)));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return busy; }));
  }
  const Lines waiting = {"two", "three", "four", "five", "six"};
  for (const std::string& text : waiting)
    ASSERT_TRUE(sender.SendTo(receiver->BoundPort(), Bytes(text.begin(), text.end())));
  {
    std::unique_lock<std::mutex> lock(mutex);
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return batches.size() >= 2; }));
    EXPECT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[1], waiting);
  }
  receiver->StopListening();
  EXPECT_THAT(errors_.Get(), ::testing::IsEmpty());
}

// The batch's storage is reserved once: a flood can fill it but never grow it.
TEST(DatagramBatch, EndsAtItsDatagramCountOrWhenNoSlotOfTheLargestSizeIsLeft) {
  DatagramBatch small(65000);
  for (std::size_t i = 0; i < DatagramBatch::kMaxDatagrams; ++i) {
    ASSERT_FALSE(small.Full()) << i;
    small.Slot()[0] = static_cast<uint8_t>(i);
    small.Commit(1, static_cast<std::uint32_t>(i), "255.255.255.255");
  }
  EXPECT_TRUE(small.Full());
  EXPECT_EQ(small.Data(200)[0], 200);
  EXPECT_EQ(small.SenderText(255), "255.255.255.255");
  small.Clear();
  EXPECT_FALSE(small.Full());

  DatagramBatch large(65000);
  std::size_t count = 0;
  while (!large.Full()) {
    large.Commit(large.SlotSize(), 0, "127.0.0.1");
    ++count;
  }
  EXPECT_EQ(count, DatagramBatch::kBlockBytes / 65000 + 1);
  EXPECT_EQ(large.Size(count - 1), 65000u);
}

TEST_F(UdpReceiver, StopListeningJoinsTheThreadAndCanBeRepeated) {
  ASSERT_NO_FATAL_FAILURE(Listen());

  receiver_->StopListening();
  EXPECT_FALSE(receiver_->IsListening());
  EXPECT_FALSE(Access::Running(*receiver_));
  EXPECT_FALSE(Access::ThreadUnjoined(*receiver_));
  receiver_->StopListening();
  EXPECT_FALSE(receiver_->IsListening());
  EXPECT_FALSE(Access::ThreadUnjoined(*receiver_));
  // Stopping leaves the socket to destruction.
  EXPECT_GT(receiver_->BoundPort(), 0);
  EXPECT_THAT(errors_.Get(), ::testing::IsEmpty());
}

TEST_F(UdpReceiver, StopListeningWithoutThreadDoesNothing) {
  RokokoUDPReceiver created;
  created.StopListening();
  EXPECT_FALSE(created.IsListening());

  RokokoUDPReceiver ready;
  ASSERT_TRUE(ready.Initialize());
  ready.StopListening();
  ready.StopListening();
  EXPECT_FALSE(ready.IsListening());
  EXPECT_GT(ready.BoundPort(), 0);
  EXPECT_THAT(errors_.Get(), ::testing::IsEmpty());
}

TEST_F(UdpReceiver, SelectFailureEndsTheLoopForGood) {
  ASSERT_NO_FATAL_FAILURE(Listen());

  Access::CloseSocketUnderLoop(*receiver_);
  ASSERT_TRUE(errors_.WaitForLines(1));
  Access::JoinReceiveThread(*receiver_);
  Access::ForgetClosedSocket(*receiver_);

  EXPECT_FALSE(receiver_->IsListening());
  // Ended by itself: nobody asked it to stop.
  EXPECT_TRUE(Access::Running(*receiver_));
  const std::string error = receiver_->GetLastErrorMessage();
  EXPECT_TRUE(IsSelectErrorWithCode(error)) << error;
  EXPECT_EQ(errors_.Get(), Lines{ErrorLine(error)});
}

TEST_F(UdpReceiver, DestroyingAfterSelectFailureJoinsTheEndedThread) {
  ASSERT_NO_FATAL_FAILURE(Listen());
  const int references = RokokoUDPReceiver::WinsockRefCount();

  Access::CloseSocketUnderLoop(*receiver_);
  ASSERT_TRUE(errors_.WaitForLines(1));
  // The loop reads the socket no more once it has reported.
  Access::ForgetClosedSocket(*receiver_);
  EXPECT_THAT(errors_.Get()[0], ::testing::StartsWith(ErrorLine("select() error: ")));

  receiver_.reset();
  EXPECT_EQ(RokokoUDPReceiver::WinsockRefCount(), references - 1);
}

TEST_F(UdpReceiver, LoopEndCallbackHearsAFailureWithItsReasonButNotAStop) {
  std::mutex mutex;
  std::condition_variable changed;
  Lines reasons;
  const LoopEndCallback record = [&](const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    reasons.push_back(reason);
    changed.notify_all();
  };
  auto start = [&] {
    auto receiver = std::make_unique<RokokoUDPReceiver>();
    EXPECT_TRUE(receiver->Initialize());
    receiver->SetLoopEndCallback(record);
    EXPECT_TRUE(receiver->StartListening());
    return receiver;
  };

  start()->StopListening();
  EXPECT_THAT(reasons, ::testing::IsEmpty());

  auto receiver = start();
  Access::CloseSocketUnderLoop(*receiver);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return !reasons.empty(); }));
  }
  Access::JoinReceiveThread(*receiver);
  Access::ForgetClosedSocket(*receiver);
  EXPECT_EQ(reasons, Lines{receiver->GetLastErrorMessage()});
  EXPECT_TRUE(IsSelectErrorWithCode(reasons[0])) << reasons[0];
}

// The system's own failure of the wait (through the platform's seam), as a
// torn-down socket gives it: the loop ends with the system's code.
TEST_F(UdpReceiver, FailedWaitEndsTheLoopWithTheSystemsCode) {
  ASSERT_NO_FATAL_FAILURE(Listen());
  handcast::platform::FailSocketWaitsForTesting(WSAENETDOWN, 1);
  ASSERT_TRUE(errors_.WaitForLines(1));
  Access::JoinReceiveThread(*receiver_);
  EXPECT_FALSE(receiver_->IsListening());
  EXPECT_EQ(receiver_->GetLastErrorMessage(), "select() error: " + std::to_string(WSAENETDOWN));
}

// A wait cut short by a signal (EINTR) is no failure: the loop waits again.
TEST_F(UdpReceiver, InterruptedWaitsAreRetriedAndDatagramsStillArrive) {
  ASSERT_NO_FATAL_FAILURE(ListenWithSender());
  handcast::platform::FailSocketWaitsForTesting(WSAEINTR, 5);
  // The interrupted waits come before any wait that can see the second
  // datagram, whichever wait the first one ends.
  ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), {'1'}));
  ASSERT_TRUE(collector_.WaitFor(1));
  ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), {'2'}));
  ASSERT_TRUE(collector_.WaitFor(2));
  handcast::platform::FailSocketWaitsForTesting(0, 0);
  EXPECT_TRUE(receiver_->IsListening());
  EXPECT_THAT(errors_.Get(), ::testing::IsEmpty());
  EXPECT_EQ(collector_.Received()[1].bytes, Bytes{'2'});
}

// Receive errors that any sender can cause (or that only say a datagram went
// elsewhere) are skipped however many come in a row: no sender can make the
// receiver give up its socket.
TEST_F(UdpReceiver, SenderCausedReceiveErrorsAreSkippedHoweverManyComeInARow) {
  ASSERT_NO_FATAL_FAILURE(ListenWithSender());
  const int errors[] = {WSAEMSGSIZE, WSAECONNRESET, WSAEWOULDBLOCK, WSAEINTR};
  for (size_t i = 0; i < sizeof(errors) / sizeof(errors[0]); ++i) {
    SCOPED_TRACE(errors[i]);
    // The failures leave the datagram waiting: its delivery says they all
    // came first.
    handcast::platform::FailSocketReceivesForTesting(errors[i], 3 * RokokoUDPReceiver::kReceiveFailuresInARow);
    ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), {static_cast<uint8_t>('a' + i)}));
    ASSERT_TRUE(collector_.WaitFor(i + 1));
    EXPECT_EQ(collector_.Received()[i].bytes, Bytes{static_cast<uint8_t>('a' + i)});
  }
  handcast::platform::FailSocketReceivesForTesting(0, 0);
  EXPECT_TRUE(receiver_->IsListening());
  EXPECT_THAT(errors_.Get(), ::testing::IsEmpty());
}

// A receive that keeps failing for the system's own reason on a socket that
// select calls readable ends the loop once, with the code, as a failed select
// does, so that the owner opens a new socket; fewer failures in a row, with a
// working receive between them, are ridden out.
TEST_F(UdpReceiver, ReceiveFailingOverAndOverEndsTheLoopOnceWithTheSystemsCode) {
  ASSERT_NO_FATAL_FAILURE(ListenWithSender());
  std::mutex mutex;
  std::condition_variable changed;
  Lines reasons;
  // Installed before the thread runs, as the contract asks: a second
  // receiver on its own port.
  receiver_->StopListening();
  receiver_->SetLoopEndCallback([&](const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    reasons.push_back(reason);
    changed.notify_all();
  });
  ASSERT_TRUE(receiver_->StartListening());

  const int justBelow = RokokoUDPReceiver::kReceiveFailuresInARow - 1;
  for (uint8_t i = 0; i < 2; ++i) {
    handcast::platform::FailSocketReceivesForTesting(WSAENOBUFS, justBelow);
    ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), {i}));
    ASSERT_TRUE(collector_.WaitFor(i + 1u));
  }
  EXPECT_THAT(errors_.Get(), ::testing::IsEmpty());

  handcast::platform::FailSocketReceivesForTesting(WSAENOBUFS, 10 * RokokoUDPReceiver::kReceiveFailuresInARow);
  ASSERT_TRUE(sender_.SendTo(receiver_->BoundPort(), {'x'}));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return !reasons.empty(); }));
  }
  Access::JoinReceiveThread(*receiver_);
  handcast::platform::FailSocketReceivesForTesting(0, 0);
  const std::string expected = "recvfrom() error: " + std::to_string(WSAENOBUFS) + " (" +
                               std::to_string(RokokoUDPReceiver::kReceiveFailuresInARow) + " times in a row)";
  EXPECT_EQ(reasons, Lines{expected});
  EXPECT_EQ(errors_.Get(), Lines{ErrorLine(expected)});
  EXPECT_FALSE(receiver_->IsListening());
  EXPECT_EQ(collector_.Received().size(), 2u);
}

// The only case that binds the stream's own port, which the product always
// uses. Whoever holds it (this test, or another process) makes it taken.
class UdpReceiverFixedPort : public UdpReceiver {
 protected:
  void SetUp() override { RokokoUDPReceiver::SetPortForTesting(-1); }
};

TEST_F(UdpReceiverFixedPort, TakenStreamPortGivesBindMessageWith14043) {
  TestSocket holder;
  holder.Open("0.0.0.0", kStreamPort);

  RokokoUDPReceiver receiver;
  EXPECT_FALSE(receiver.Initialize());
  EXPECT_EQ(receiver.GetLastErrorMessage(), "Failed to bind to port 14043. Port may be in use.");
  EXPECT_EQ(errors_.Get(), Lines{ErrorLine("Failed to bind to port 14043. Port may be in use.")});
}

}  // namespace
