// The hand view's socket calls on Windows (Winsock 2).
#include "platform/listen_socket.h"

#include <algorithm>

#include "platform/socket_system.h"
#include "platform/winsock.h"

namespace handcast::platform {

using detail::SocketOf;

bool detail::WaitForInput(SOCKET socket, int waitMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  // The wait is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. Winsock
  // ignores select's first argument, and both a timeout and an error count as no input.
  timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &limit) > 0;
}

// The computer's own name resolves to the addresses of its adapters, which
// spares a dependency on the IP helper library for one list.
std::vector<std::string> LocalNetworkAddresses() {
  std::vector<std::string> addresses;
  char name[256];
  if (gethostname(name, sizeof name) != 0) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // Not const: some headers declare inet_ntop with a plain pointer.
    in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

void SetExclusiveListenOptions(std::uintptr_t handle) {
  // Windows lets a port with SO_REUSEADDR be taken over by another program;
  // exclusive use refuses any second bind instead.
  BOOL yes = TRUE;
  // This has to be set before the socket is bound to take effect.
  setsockopt(SocketOf(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void SetConnectionTimeouts(std::uintptr_t handle, int receiveMs, int sendMs) {
  const SOCKET socket = SocketOf(handle);
  // Winsock takes these timeouts as a DWORD of milliseconds, not as a timeval; 0 means no limit.
  const DWORD receive = static_cast<DWORD>(receiveMs);
  const DWORD send = static_cast<DWORD>(sendMs);
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive), sizeof receive);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send), sizeof send);
}

int PeekConnection(std::uintptr_t handle, char* buffer, int length, int waitMs) {
  const SOCKET socket = SocketOf(handle);
  // Waiting first keeps recv from blocking longer than waitMs. A closed connection also counts as
  // readable, so it gets past this check and recv reports it as 0.
  if (!detail::WaitForInput(socket, waitMs)) return -1;
  const int count = recv(socket, buffer, length, MSG_PEEK);
  return count > 0 ? count : 0;
}

int ReceiveOnConnection(std::uintptr_t handle, char* buffer, int length) {
  const int count = recv(SocketOf(handle), buffer, length, 0);
  // An expired receive timeout is a negative count too, so it reads as 0, like a closed
  // connection.
  return count > 0 ? count : 0;
}

void SendOnConnection(std::uintptr_t handle, const std::string& bytes) {
  const SOCKET socket = SocketOf(handle);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int count = send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    // One send may take only part of the bytes, so the loop goes on from the offset; an error or
    // timeout silently drops the rest.
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

void ShutdownConnection(std::uintptr_t handle) { shutdown(SocketOf(handle), SD_BOTH); }

}  // namespace handcast::platform
