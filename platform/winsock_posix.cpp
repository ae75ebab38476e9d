// The socket calls on POSIX systems: the Winsock library's start-up and
// clean-up, which BSD sockets do not need and which are only counted here,
// and a datagram receive that reports truncation as Winsock does.
#include "platform/winsock.h"

#include <atomic>

#include "platform/socket_system.h"

namespace {
std::atomic<int> startupCalls{0};
std::atomic<int> cleanupCalls{0};
}  // namespace

int WSAStartup(WORD version, WSADATA* data) {
  if (data != nullptr) {
    data->wVersion = version;
    data->wHighVersion = version;
  }
  startupCalls.fetch_add(1);
  return 0;
}

int WSACleanup() {
  cleanupCalls.fetch_add(1);
  return 0;
}

namespace handcast::platform {

int SocketStartupCalls() { return startupCalls.load(); }

int SocketCleanupCalls() { return cleanupCalls.load(); }

namespace detail {

int ReceiveFrom(SOCKET s, char* buffer, int length, sockaddr_in* from) {
  // MSG_TRUNC makes Linux return the datagram's real length, so an over-long
  // datagram can be told apart from one that fills the buffer exactly.
  socklen_t fromLength = sizeof(sockaddr_in);
  ssize_t received =
      ::recvfrom(s, buffer, static_cast<size_t>(length), MSG_TRUNC, reinterpret_cast<sockaddr*>(from), &fromLength);
  if (received > static_cast<ssize_t>(length)) {
    errno = EMSGSIZE;
    return SOCKET_ERROR;
  }
  return static_cast<int>(received);
}

}  // namespace detail

}  // namespace handcast::platform
