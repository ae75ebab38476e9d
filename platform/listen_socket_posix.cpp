// The hand view's socket calls on POSIX systems.
#include "platform/listen_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>

#include "platform/socket_system.h"
#include "platform/winsock.h"

namespace handcast::platform {

using detail::SocketOf;

// Waits for, reads, writes and ends connections whose widened handles SocketOf turns back into
// descriptors, and lists the machine's addresses. PeekConnection waits here first; a hang-up or
// error also counts as input, so its recv then reports 0 rather than -1. Peeked bytes stay queued
// for ReceiveOnConnection. SetConnectionTimeouts has to come before the receives and sends it is
// to bound.
bool detail::WaitForInput(SOCKET socket, int waitMs) {
  // poll, not select: a busy process may hold descriptors beyond select's
  // fixed set size.
  pollfd entry{socket, POLLIN, 0};
  return ::poll(&entry, 1, waitMs) > 0;
}

std::vector<std::string> LocalNetworkAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be tested before its family
    // is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  ::freeifaddrs(list);
  return addresses;
}

void SetExclusiveListenOptions(std::uintptr_t handle) {
  // SO_REUSEADDR alone (no SO_REUSEPORT) still refuses a second listener.
  int yes = 1;
  setsockopt(SocketOf(handle), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void SetConnectionTimeouts(std::uintptr_t handle, int receiveMs, int sendMs) {
  const SOCKET socket = SocketOf(handle);
  // The microseconds must stay below one million, hence the split: 2500 ms becomes 2 s and 500000
  // us. Zero means no time limit.
  timeval receive{receiveMs / 1000, (receiveMs % 1000) * 1000};
  timeval send{sendMs / 1000, (sendMs % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
}

int PeekConnection(std::uintptr_t handle, char* buffer, int length, int waitMs) {
  const SOCKET socket = SocketOf(handle);
  if (!detail::WaitForInput(socket, waitMs)) return -1;
  const auto count = recv(socket, buffer, static_cast<std::size_t>(length), MSG_PEEK);
  return count > 0 ? static_cast<int>(count) : 0;
}

int ReceiveOnConnection(std::uintptr_t handle, char* buffer, int length) {
  const auto count = recv(SocketOf(handle), buffer, static_cast<std::size_t>(length), 0);
  return count > 0 ? static_cast<int>(count) : 0;
}

void SendOnConnection(std::uintptr_t handle, const std::string& bytes) {
  const SOCKET socket = SocketOf(handle);
  std::size_t sent = 0;
  // One send may take only part: if 4000 of 10000 bytes go, the next starts at offset 4000. A
  // timeout or error drops the rest without telling the caller.
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that has gone must not end the process.
    const auto count = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

// The descriptor stays open, so CloseConnection is still needed.
void ShutdownConnection(std::uintptr_t handle) { shutdown(SocketOf(handle), SHUT_RDWR); }

}  // namespace handcast::platform
