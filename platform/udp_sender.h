// UdpSender: a UDP socket that sends datagrams to one IPv4 destination (the
// stream sender's --to, or the plug-in's port on loopback in the tests and
// benchmarks), optionally from a bound local address.
//
// Thread contract: one thread at a time uses an instance (Open, the sends and
// ErrorText); separate instances are independent. Each open instance holds a
// reference on the socket library (WSAStartup) until it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/winsock.h"

namespace handcast::platform {

// 127.0.0.1 in network byte order.
std::uint32_t LoopbackIPv4();

// The system's text for socket error `code` (WSAGetLastError()), with the
// number: "Connection refused (error 111)".
std::string SocketErrorText(int code);

class UdpSender {
 public:
  struct Options {
    // The local IPv4 address to bind and send from, as dotted-decimal text;
    // empty leaves address and port to the system.
    std::string from;
    // With `from`: the local port to send from (0: one the system picks).
    int fromPort = 0;
    // Above 0: ask for a send buffer this large (room for the largest
    // datagram UDP can carry, where the system's default is smaller).
    int sendBufferBytes = 0;
    // Let the destination be a broadcast address, as a studio network may
    // use.
    bool broadcast = false;
  };

  UdpSender() = default;
  // Closes the socket if it is open.
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  // Opens the socket for datagrams to `address` (network byte order) and
  // `port`. False, with the reason in ErrorText() and nothing held, when the
  // socket library does not start, no socket can be had or `options.from`
  // cannot be bound.
  bool Open(std::uint32_t address, int port, const Options& options);
  bool Open(std::uint32_t address, int port) { return Open(address, port, Options()); }
  bool IsOpen() const { return socket_ != INVALID_SOCKET; }
  void Close();

  // Sends one datagram to the destination given to Open, or to `address`
  // and `port`. True when the whole datagram went out; otherwise
  // ErrorText() says why (the system's reason, or that only part went out).
  bool Send(const void* bytes, std::size_t size) { return SendTo(address_, port_, bytes, size); }
  bool SendTo(std::uint32_t address, int port, const void* bytes, std::size_t size);
  // The same for any contiguous container of bytes (std::string,
  // std::vector<char>, std::vector<std::uint8_t>).
  template <typename Bytes>
  bool Send(const Bytes& bytes) {
    return Send(bytes.data(), bytes.size());
  }
  template <typename Bytes>
  bool SendTo(std::uint32_t address, int port, const Bytes& bytes) {
    return SendTo(address, port, bytes.data(), bytes.size());
  }

  // Why the last Open or send failed, in words; empty after a success.
  const std::string& ErrorText() const { return error_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  bool started_ = false;
  std::uint32_t address_ = 0;
  int port_ = 0;
  std::string error_;
};

}  // namespace handcast::platform
