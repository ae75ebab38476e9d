// LoopbackReceiver: a test's own UDP socket on 127.0.0.1, on a free port, that
// receives what the code under test sends: a sender of ours, the stream tool
// as a child process, or a probe's datagram that shows which source address
// a socket really sends from. Every wait is bounded. It holds one
// socket-library reference while it lives. Test thread only.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace handcast::testing {

class LoopbackReceiver {
 public:
  // `receiveBufferBytes`: room for what arrives before the test reads it (a
  // child's whole run, say); 0 keeps the system's default.
  explicit LoopbackReceiver(int receiveBufferBytes = 0) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET) return;
    if (receiveBufferBytes > 0) {
      ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBufferBytes),
                   static_cast<socklen_t>(sizeof(receiveBufferBytes)));
    }
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr) != 1) return;
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), static_cast<socklen_t>(sizeof(local))) != 0) return;
    socklen_t length = static_cast<socklen_t>(sizeof(local));
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return;
    port_ = ntohs(local.sin_port);
  }
  ~LoopbackReceiver() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  // False when the socket could not be made or bound; Port is 0 then.
  bool Bound() const { return port_ != 0; }
  int Port() const { return port_; }

  // The next datagram, and its source address when `source` is given,
  // waiting at most `wait` (zero: only one already queued); false when none
  // came.
  bool Receive(std::string& bytes, std::string* source = nullptr,
               std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    if (!Bound()) return false;
    const long microseconds = static_cast<long>(std::chrono::microseconds(wait).count());
    if (platform::WaitReadable(socket_, microseconds) <= 0) return false;
    std::vector<char> buffer(70000);
    sockaddr_in from;
    std::memset(&from, 0, sizeof(from));
    const int length = platform::ReceiveDatagram(socket_, buffer.data(), static_cast<int>(buffer.size()), &from);
    if (length < 0) return false;
    bytes.assign(buffer.data(), static_cast<std::size_t>(length));
    if (source != nullptr) *source = platform::IPv4ToText(from.sin_addr.s_addr);
    return true;
  }

  // Every datagram that is queued or arrives less than `quiet` after the one
  // before, in order: for a sender that has already ended.
  std::vector<std::string> ReceiveUntilQuiet(std::chrono::milliseconds quiet) {
    std::vector<std::string> datagrams;
    std::string bytes;
    while (Receive(bytes, nullptr, quiet)) datagrams.push_back(bytes);
    return datagrams;
  }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

}  // namespace handcast::testing
