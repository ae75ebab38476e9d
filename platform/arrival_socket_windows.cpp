// ArrivalSocket's receive on Windows: WSARecvMsg (an extension function that
// Winsock hands out through WSAIoctl) with IP_PKTINFO for the destination
// address; the arrival time is GetSystemTimePreciseAsFileTime as the receive
// returns, since a plain UDP socket gets no time stamp from the system.
// Winsock's headers (through arrival_socket.h) before mswsock.h, which
// builds on them.
#include "platform/arrival_socket.h"

#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/udp_sender.h"

namespace handcast::platform {

namespace {

// 100 ns ticks between 1601-01-01, where FILETIME counts from, and the Unix
// epoch.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

std::int64_t PreciseWallClockNs() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return (ticks - kUnixEpochTicks) * 100;
}

}  // namespace

bool ArrivalSocket::PrepareForArrivals() {
  const DWORD on = 1;
  ::setsockopt(socket_, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on);
  GUID id = WSAID_WSARECVMSG;
  LPFN_WSARECVMSG function = nullptr;
  DWORD returned = 0;
  if (WSAIoctl(socket_, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &returned,
               nullptr, nullptr) != 0 ||
      function == nullptr) {
    error_ = "this system's sockets offer no WSARecvMsg: " + SocketErrorText(WSAGetLastError());
    return false;
  }
  receiveMessage_ = reinterpret_cast<void*>(function);
  return true;
}

int ArrivalSocket::Receive(char* buffer, std::size_t size, int waitMs, Arrival& arrival) {
  const int ready = WaitReadable(socket_, static_cast<long>(waitMs) * 1000);
  if (ready == 0) return 0;
  if (ready < 0) return -1;
  sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  // Room for the IN_PKTINFO message and any other the system adds.
  alignas(WSACMSGHDR) char control[256];
  WSABUF piece;
  piece.buf = buffer;
  piece.len = static_cast<ULONG>(size);
  WSAMSG message;
  std::memset(&message, 0, sizeof message);
  message.name = reinterpret_cast<sockaddr*>(&from);
  message.namelen = sizeof from;
  message.lpBuffers = &piece;
  message.dwBufferCount = 1;
  message.Control.buf = control;
  message.Control.len = sizeof control;
  DWORD received = 0;
  const auto receive = reinterpret_cast<LPFN_WSARECVMSG>(receiveMessage_);
  const int result = receive(socket_, &message, &received, nullptr, nullptr);
  const std::int64_t now = PreciseWallClockNs();
  bool tooLong = (message.dwFlags & MSG_TRUNC) != 0;
  if (result != 0) {
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return 0;
    if (code != WSAEMSGSIZE) return -1;
    tooLong = true;
  }
  arrival = Arrival();
  arrival.nanoseconds = now;
  arrival.length = received;
  arrival.tooLong = tooLong;
  arrival.source = from.sin_addr.s_addr;
  arrival.sourcePort = ntohs(from.sin_port);
  arrival.destination = address_;
  // The control messages, each header copied out: Winsock's WSA_CMSG
  // macros cast the byte buffer to a header pointer, which the Microsoft-ABI
  // build refuses (-Wcast-align). A header and its data are aligned to the
  // header's alignment, as those macros align them.
  constexpr std::size_t kAlign = alignof(WSACMSGHDR);
  const auto alignUp = [](std::size_t length) { return (length + kAlign - 1) & ~(kAlign - 1); };
  const std::size_t controlLength = std::min<std::size_t>(message.Control.len, sizeof control);
  const std::size_t dataOffset = alignUp(sizeof(WSACMSGHDR));
  for (std::size_t at = 0; at + sizeof(WSACMSGHDR) <= controlLength;) {
    WSACMSGHDR header;
    std::memcpy(&header, control + at, sizeof header);
    if (header.cmsg_len < sizeof header || header.cmsg_len > controlLength - at) break;
    if (header.cmsg_level == IPPROTO_IP && header.cmsg_type == IP_PKTINFO &&
        header.cmsg_len >= dataOffset + sizeof(IN_PKTINFO)) {
      IN_PKTINFO info;
      std::memcpy(&info, control + at + dataOffset, sizeof info);
      arrival.destination = info.ipi_addr.s_addr;
    }
    at += alignUp(header.cmsg_len);
  }
  return 1;
}

}  // namespace handcast::platform
