// The socket mapping: the same Winsock-style calls and results on every system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace {

using handcast::platform::ReceiveDatagram;

// Holds a receiver and a sender, both UDP sockets bound to loopback. Send aims at the receiver's
// port, so a test needs no fixed port number and cannot collide with another program.
class PlatformSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    receiver_ = OpenBound("127.0.0.1");
    ASSERT_NE(receiver_, INVALID_SOCKET);
    sockaddr_in bound;
    std::memset(&bound, 0, sizeof(bound));
    // The length goes in as the room available and comes back as the size used, so it must be set
    // before the call.
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(receiver_, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // The system chose the port at bind time, so it has to be asked for. It arrives in network
    // byte order and is kept in host order; Send converts it back.
    port_ = ntohs(bound.sin_port);
    sender_ = OpenBound("127.0.0.1");
    ASSERT_NE(sender_, INVALID_SOCKET);
    // Asks for 1,048,576 bytes each way. The results are not checked, so a system that refuses the
    // size keeps its own and the tests go on.
    int sendBuffer = 1 << 20;
    setsockopt(sender_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof(sendBuffer));
    int receiveBuffer = 1 << 20;
    setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof(receiveBuffer));
  }

  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so either socket may never have been
    // opened. Both close before WSACleanup ends the use of the socket library.
    if (sender_ != INVALID_SOCKET) closesocket(sender_);
    if (receiver_ != INVALID_SOCKET) closesocket(receiver_);
    WSACleanup();
  }

  static SOCKET OpenBound(const char* address) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    // Port 0 lets the system pick a free port.
    local.sin_port = 0;
    inet_pton(AF_INET, address, &local.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      // The caller gets only INVALID_SOCKET from a failed bind, so the socket has to be closed
      // here or nobody could close it.
      closesocket(s);
      return INVALID_SOCKET;
    }
    return s;
  }

  void Send(const std::vector<char>& bytes) {
    sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    int sent =
        sendto(sender_, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // A fatal assertion leaves only this helper, so after a failed send the test goes on to its
    // own receive check.
    ASSERT_EQ(sent, static_cast<int>(bytes.size()));
  }

  // Waits (bounded) until a datagram is ready, then receives it.
  int Receive(std::vector<char>& buffer, sockaddr_in& from) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(receiver_, &readSet);
    timeval timeout{5, 0};
    // POSIX wants the highest descriptor plus one here, while Winsock ignores the argument. A
    // timeout after 5 seconds gives -2, which is neither a byte count nor Winsock's SOCKET_ERROR
    // of -1.
    if (select(static_cast<int>(receiver_) + 1, &readSet, nullptr, nullptr, &timeout) <= 0) return -2;
    return ReceiveDatagram(receiver_, buffer.data(), static_cast<int>(buffer.size()), &from);
  }

  SOCKET receiver_ = INVALID_SOCKET;
  SOCKET sender_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

TEST_F(PlatformSocket, LoopbackRoundTripGivesBytesAndSenderText) {
  Send({'h', 'e', 'l', 'l', 'o'});
  std::vector<char> buffer(64);
  sockaddr_in from;
  std::memset(&from, 0, sizeof(from));
  ASSERT_EQ(Receive(buffer, from), 5);
  EXPECT_EQ(std::string(buffer.data(), 5), "hello");
  char text[22] = {0};
  ASSERT_NE(inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)), nullptr);
  EXPECT_STREQ(text, "127.0.0.1");
}

TEST_F(PlatformSocket, DatagramFillingBufferExactlyIsWhole) {
  // The boundary case: 1000 bytes into 1000 must not be taken for a datagram that was cut off.
  std::vector<char> bytes(1000, 'x');
  Send(bytes);
  std::vector<char> buffer(1000);
  sockaddr_in from;
  EXPECT_EQ(Receive(buffer, from), 1000);
}

TEST_F(PlatformSocket, DatagramLongerThanBufferIsAnErrorAndConsumed) {
  // One byte too many for the buffer. The second datagram shows what happens to the excess: the
  // next receive must give the 4 bytes of "next", not the leftover byte.
  Send(std::vector<char>(1001, 'x'));
  Send({'n', 'e', 'x', 't'});
  std::vector<char> buffer(1000);
  sockaddr_in from;
  EXPECT_EQ(Receive(buffer, from), SOCKET_ERROR);
  // The error code has to be read before another socket call can replace it.
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  ASSERT_EQ(Receive(buffer, from), 4);
  EXPECT_EQ(std::string(buffer.data(), 4), "next");
}

TEST_F(PlatformSocket, NonBlockingReceiveOnEmptySocketWouldBlock) {
  u_long nonBlocking = 1;
  ASSERT_EQ(ioctlsocket(receiver_, FIONBIO, &nonBlocking), 0);
  std::vector<char> buffer(16);
  sockaddr_in from;
  // Calls ReceiveDatagram directly, because Receive would sit in select for 5 seconds and give -2
  // without trying the socket.
  EXPECT_EQ(ReceiveDatagram(receiver_, buffer.data(), 16, &from), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(PlatformResolve, LoopbackNamesAndDottedText) {
  std::vector<std::uint32_t> dotted = handcast::platform::ResolveIPv4("127.0.0.2");
  ASSERT_EQ(dotted.size(), 1u);
  EXPECT_EQ(handcast::platform::IPv4ToText(dotted[0]), "127.0.0.2");

  // The .invalid top-level domain is reserved, so no public name server can make this name
  // resolve.
  EXPECT_TRUE(handcast::platform::ResolveIPv4("no-such-host.invalid").empty());
}

TEST(PlatformResolve, LocalhostInAnyCaseIsLoopbackWithoutTheResolver) {
  for (const char* name : {"localhost", "LOCALHOST", "LocalHost", "lOcAlHoSt"}) {
    SCOPED_TRACE(name);
    // Every call that reaches the resolver takes a socket-library reference
    // (counted on POSIX; -1 on Windows, where the count stays -1).
    const int startups = handcast::platform::SocketStartupCalls();
    const std::vector<std::uint32_t> local = handcast::platform::ResolveIPv4(name);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(handcast::platform::IPv4ToText(local[0]), "127.0.0.1");
    // An unchanged count is the proof that the name was answered without the resolver.
    EXPECT_EQ(handcast::platform::SocketStartupCalls(), startups);
  }
  // Only the whole name: these go to the resolver like any other name.
  for (const char* name : {"localhost.invalid"}) {
    SCOPED_TRACE(name);
    const int startups = handcast::platform::SocketStartupCalls();
    handcast::platform::ResolveIPv4(name);
    // Where calls are not counted the value is -1, and there is nothing to compare.
    if (startups >= 0) {
      EXPECT_EQ(handcast::platform::SocketStartupCalls(), startups + 1);
    }
  }
}

}  // namespace
