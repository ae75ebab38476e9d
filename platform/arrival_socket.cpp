// ArrivalSocket's opening and closing, which read the same on every system;
// the receive with its arrival details is in arrival_socket_posix.cpp and
// arrival_socket_windows.cpp.
#include "platform/arrival_socket.h"

#include <cstring>

#include "platform/udp_sender.h"

namespace handcast::platform {

namespace {

// Room for a second of the largest stream frames arriving while the file is
// being written.
constexpr int kReceiveBufferBytes = 4 << 20;

}  // namespace

ArrivalSocket::~ArrivalSocket() { Close(); }

bool ArrivalSocket::Open(std::uint32_t address, std::uint16_t port) {
  Close();
  addressInUse_ = false;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error_ = "the socket library did not start";
    return false;
  }
  started_ = true;
  socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket_ == INVALID_SOCKET) {
    error_ = "cannot open a UDP socket: " + SocketErrorText(WSAGetLastError());
    Close();
    return false;
  }
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kReceiveBufferBytes),
               static_cast<socklen_t>(sizeof kReceiveBufferBytes));
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = address;
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int code = WSAGetLastError();
    addressInUse_ = code == WSAEADDRINUSE;
    error_ = "cannot listen on " + IPv4ToText(address) + ":" + std::to_string(port) + ": " + SocketErrorText(code);
    Close();
    return false;
  }
  socklen_t length = sizeof local;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
  address_ = address;
  port_ = ntohs(local.sin_port);
  if (!PrepareForArrivals()) {
    Close();
    return false;
  }
  error_.clear();
  return true;
}

void ArrivalSocket::Close() {
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  if (started_) {
    WSACleanup();
    started_ = false;
  }
  kernelTimes_ = false;
  receiveMessage_ = nullptr;
  port_ = 0;
}

}  // namespace handcast::platform
