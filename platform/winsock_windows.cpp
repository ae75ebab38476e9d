// The socket calls on Windows: Winsock 2 itself, which already reports a
// datagram longer than the buffer as WSAEMSGSIZE and keeps its own count of
// start-ups.
#include "platform/winsock.h"

#include "platform/socket_system.h"

namespace handcast::platform {

int SocketStartupCalls() { return -1; }

int SocketCleanupCalls() { return -1; }

namespace detail {

int ReceiveFrom(SOCKET s, char* buffer, int length, sockaddr_in* from) {
  int fromLength = static_cast<int>(sizeof(sockaddr_in));
  return ::recvfrom(s, buffer, length, 0, reinterpret_cast<sockaddr*>(from), &fromLength);
}

}  // namespace detail

}  // namespace handcast::platform
