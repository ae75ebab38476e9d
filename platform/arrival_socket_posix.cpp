// ArrivalSocket's receive on POSIX systems: recvmsg with the kernel's arrival
// time (SO_TIMESTAMPNS) and the destination address (IP_PKTINFO) as control
// messages.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "platform/arrival_socket.h"

namespace handcast::platform {

namespace {

std::int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ArrivalSocket::PrepareForArrivals() {
  const int on = 1;
  // Without it each datagram is recorded as sent to the listening address.
  ::setsockopt(socket_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // A refusal is not an error: kernelTimes_ is then false and Receive keeps its own clock reading.
  kernelTimes_ = ::setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  return true;
}

int ArrivalSocket::Receive(char* buffer, std::size_t size, int waitMs, Arrival& arrival) {
  // With a waitMs of 0 the poll is skipped and the non-blocking recvmsg alone decides.
  if (waitMs > 0) {
    pollfd readable = {socket_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, waitMs);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
  }
  sockaddr_in from;
  iovec piece = {buffer, size};
  // Aligned for cmsghdr because the CMSG macros read the headers in place.
  alignas(cmsghdr) char control[256];
  msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // MSG_DONTWAIT keeps this from blocking when there was no poll, or when the datagram poll
  // reported is gone by now.
  const ssize_t received = ::recvmsg(socket_, &message, MSG_DONTWAIT);
  if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  // Reached only with a datagram in hand, so a return of 0 or -1 leaves the caller's arrival
  // untouched.
  arrival = Arrival();
  arrival.nanoseconds = WallClockNs();
  arrival.length = static_cast<std::size_t>(received);
  // A 2000-byte datagram read into 1500 bytes gives length 1500 and tooLong true.
  arrival.tooLong = (message.msg_flags & MSG_TRUNC) != 0;
  arrival.source = from.sin_addr.s_addr;
  arrival.sourcePort = ntohs(from.sin_port);
  // Fallback that the IP_PKTINFO message below replaces; for a socket bound to INADDR_ANY it names
  // no real address.
  arrival.destination = address_;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && kernelTimes_) {
      timespec when;
      std::memcpy(&when, CMSG_DATA(c), sizeof when);
      // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2000000005.
      arrival.nanoseconds = static_cast<std::int64_t>(when.tv_sec) * 1'000'000'000 + when.tv_nsec;
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      arrival.destination = info.ipi_addr.s_addr;
    }
  }
  return 1;
}

}  // namespace handcast::platform
