// UdpSender (platform/udp_sender.h): a datagram reaches a loopback receiver
// whole and from the bound address; failures (a datagram too long for UDP, an
// address that is none, a socket not opened) come back false with words, not
// as success; each open sender holds one socket-library reference and gives
// it back.
#include "platform/udp_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_receiver.h"

namespace {

namespace platform = handcast::platform;

using handcast::testing::LoopbackReceiver;

TEST(UdpSender, DatagramArrivesWholeFromTheBoundAddress) {
  LoopbackReceiver receiver;
  platform::UdpSender sender;
  platform::UdpSender::Options options;
  options.from = "127.0.0.1";
  options.sendBufferBytes = 1 << 20;
  ASSERT_TRUE(sender.Open(platform::LoopbackIPv4(), receiver.Port(), options)) << sender.ErrorText();
  // Larger than a default send buffer on some systems, and a NUL inside.
  std::string datagram(60000, 'x');
  datagram[7] = '\0';
  ASSERT_TRUE(sender.Send(datagram)) << sender.ErrorText();
  EXPECT_EQ(sender.ErrorText(), "");
  std::string bytes, source;
  ASSERT_TRUE(receiver.Receive(bytes, &source));
  EXPECT_EQ(bytes, datagram);
  EXPECT_EQ(source, "127.0.0.1");

  // SendTo goes elsewhere without changing the destination given to Open.
  LoopbackReceiver other;
  ASSERT_TRUE(sender.SendTo(platform::LoopbackIPv4(), other.Port(), std::string("other")));
  ASSERT_TRUE(other.Receive(bytes, &source));
  EXPECT_EQ(bytes, "other");
  ASSERT_TRUE(sender.Send(std::vector<std::uint8_t>{'a', 'b'}));
  ASSERT_TRUE(receiver.Receive(bytes, &source));
  EXPECT_EQ(bytes, "ab");
}

TEST(UdpSender, FailuresAreFalseWithTheReason) {
  LoopbackReceiver receiver;
  platform::UdpSender sender;
  EXPECT_FALSE(sender.Send(std::string("before Open")));
  EXPECT_EQ(sender.ErrorText(), "the socket is not open");

  platform::UdpSender::Options notAnAddress;
  notAnAddress.from = "studio";
  EXPECT_FALSE(sender.Open(platform::LoopbackIPv4(), receiver.Port(), notAnAddress));
  EXPECT_FALSE(sender.IsOpen());
  EXPECT_EQ(sender.ErrorText(), "\"studio\" is not an IPv4 address");

  ASSERT_TRUE(sender.Open(platform::LoopbackIPv4(), receiver.Port()));
  // One byte more than an IPv4 UDP datagram can carry.
  EXPECT_FALSE(sender.Send(std::string(65508, 'x')));
  EXPECT_NE(sender.ErrorText(), "");
  // The socket stays usable.
  EXPECT_TRUE(sender.Send(std::string("after")));
  std::string bytes, source;
  ASSERT_TRUE(receiver.Receive(bytes, &source));
  EXPECT_EQ(bytes, "after");
}

TEST(UdpSender, EachOpenSenderHoldsOneSocketLibraryReference) {
  if (platform::SocketStartupCalls() < 0) GTEST_SKIP() << "the system's socket library counts its own references";
  const int startups = platform::SocketStartupCalls();
  const int cleanups = platform::SocketCleanupCalls();
  {
    platform::UdpSender sender;
    ASSERT_TRUE(sender.Open(platform::LoopbackIPv4(), 9));
    // Opening again lets go of the first socket first.
    ASSERT_TRUE(sender.Open(platform::LoopbackIPv4(), 9));
    EXPECT_EQ(platform::SocketStartupCalls() - startups, 2);
    EXPECT_EQ(platform::SocketCleanupCalls() - cleanups, 1);
    platform::UdpSender failed;
    platform::UdpSender::Options bad;
    bad.from = "300.1.2.3";
    EXPECT_FALSE(failed.Open(platform::LoopbackIPv4(), 9, bad));
  }
  EXPECT_EQ(platform::SocketStartupCalls() - startups, platform::SocketCleanupCalls() - cleanups);
}

}  // namespace
