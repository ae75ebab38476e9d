/*
 * Opens, uses and closes a UDP socket through Winsock-style calls, leaving the reason for a failed
 * open or send in error_. Open first drops whatever an earlier Open held, then starts the library,
 * creates the socket, applies the options and binds if asked; the destination is stored only after
 * those steps. Close undoes just the steps that were reached, so the later failure paths in Open
 * share it.
 */
#include "platform/udp_sender.h"

#include <cstring>
#include <system_error>

namespace handcast::platform {

std::uint32_t LoopbackIPv4() { return htonl(INADDR_LOOPBACK); }

std::string SocketErrorText(int code) {
  return std::system_category().message(code) + " (error " + std::to_string(code) + ")";
}

UdpSender::~UdpSender() { Close(); }

bool UdpSender::Open(std::uint32_t address, int port, const Options& options) {
  Close();
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error_ = "the socket library did not start";
    return false;
  }
  // Set before the socket is created, so that Close gives the library reference back even when
  // socket() fails.
  started_ = true;
  socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket_ == INVALID_SOCKET) {
    // The error code is read before Close, whose own system calls may replace it.
    error_ = "cannot open a UDP socket: " + SocketErrorText(WSAGetLastError());
    Close();
    return false;
  }
  if (options.sendBufferBytes > 0) {
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&options.sendBufferBytes),
                 static_cast<socklen_t>(sizeof options.sendBufferBytes));
  }
  if (options.broadcast) {
    const int on = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                 static_cast<socklen_t>(sizeof on));
  }
  if (!options.from.empty()) {
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(options.fromPort));
    // Malformed text makes inet_pton return 0 without setting an error code, so the message quotes
    // the text instead.
    if (inet_pton(AF_INET, options.from.c_str(), &local.sin_addr) != 1) {
      error_ = "\"" + options.from + "\" is not an IPv4 address";
      Close();
      return false;
    }
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), static_cast<socklen_t>(sizeof local)) != 0) {
      error_ = "cannot send from " + options.from +
               (options.fromPort > 0 ? ":" + std::to_string(options.fromPort) : std::string()) + ": " +
               SocketErrorText(WSAGetLastError());
      Close();
      return false;
    }
  }
  address_ = address;
  port_ = port;
  error_.clear();
  return true;
}

void UdpSender::Close() {
  // Both steps test and then reset their own state, so a repeated Close, or the destructor after
  // one, does nothing.
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  if (started_) WSACleanup();
  started_ = false;
}

bool UdpSender::SendTo(std::uint32_t address, int port, const void* bytes, std::size_t size) {
  if (socket_ == INVALID_SOCKET) {
    error_ = "the socket is not open";
    return false;
  }
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = address;
  const auto sent = ::sendto(socket_, static_cast<const char*>(bytes), static_cast<int>(size), 0,
                             reinterpret_cast<const sockaddr*>(&to), static_cast<socklen_t>(sizeof to));
  // Tested while still signed: cast to size_t, -1 would become a huge value and be reported below
  // as a partial send.
  if (sent < 0) {
    error_ = SocketErrorText(WSAGetLastError());
    return false;
  }
  if (static_cast<std::size_t>(sent) != size) {
    error_ = "only part of the datagram went out";
    return false;
  }
  error_.clear();
  return true;
}

}  // namespace handcast::platform
