#include "platform/listen_socket.h"

#include "platform/winsock.h"

#ifndef _WIN32
#include <poll.h>
#endif

namespace handcast::platform {

namespace {

SOCKET Handle(std::uintptr_t socket) { return static_cast<SOCKET>(socket); }

// True when the socket has something to read (or has closed or failed)
// within `waitMs`.
bool WaitForInput(SOCKET socket, int waitMs) {
#ifdef _WIN32
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &limit) > 0;
#else
  // poll, not select: a busy process may hold descriptors beyond select's
  // fixed set size.
  pollfd entry{socket, POLLIN, 0};
  return ::poll(&entry, 1, waitMs) > 0;
#endif
}

}  // namespace

void SetExclusiveListenOptions(std::uintptr_t handle) {
  const SOCKET socket = Handle(handle);
#ifdef _WIN32
  // Windows lets a port with SO_REUSEADDR be taken over by another program;
  // exclusive use refuses any second bind instead.
  BOOL yes = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
#else
  // SO_REUSEADDR alone (no SO_REUSEPORT) still refuses a second listener.
  int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

void LengthenListenQueue(std::uintptr_t listener) { listen(Handle(listener), SOMAXCONN); }

std::uintptr_t AcceptConnection(std::uintptr_t listener, int waitMs) {
  if (!WaitForInput(Handle(listener), waitMs)) return kNoConnection;
  const SOCKET connection = accept(Handle(listener), nullptr, nullptr);
  if (connection == INVALID_SOCKET) return kNoConnection;
  return static_cast<std::uintptr_t>(connection);
}

void SetConnectionTimeouts(std::uintptr_t handle, int receiveMs, int sendMs) {
  const SOCKET socket = Handle(handle);
#ifdef _WIN32
  const DWORD receive = static_cast<DWORD>(receiveMs);
  const DWORD send = static_cast<DWORD>(sendMs);
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive),
             sizeof receive);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send), sizeof send);
#else
  timeval receive{receiveMs / 1000, (receiveMs % 1000) * 1000};
  timeval send{sendMs / 1000, (sendMs % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
#endif
}

int PeekConnection(std::uintptr_t handle, char* buffer, int length, int waitMs) {
  const SOCKET socket = Handle(handle);
  if (!WaitForInput(socket, waitMs)) return -1;
#ifdef _WIN32
  const int count = recv(socket, buffer, length, MSG_PEEK);
#else
  const auto count = recv(socket, buffer, static_cast<std::size_t>(length), MSG_PEEK);
#endif
  return count > 0 ? static_cast<int>(count) : 0;
}

int ReceiveOnConnection(std::uintptr_t handle, char* buffer, int length) {
#ifdef _WIN32
  const int count = recv(Handle(handle), buffer, length, 0);
#else
  const auto count = recv(Handle(handle), buffer, static_cast<std::size_t>(length), 0);
#endif
  return count > 0 ? static_cast<int>(count) : 0;
}

std::uintptr_t ConnectToLoopback(int port) {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return kNoConnection;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    closesocket(socket);
    return kNoConnection;
  }
  return static_cast<std::uintptr_t>(socket);
}

void SendOnConnection(std::uintptr_t handle, const std::string& bytes) {
  const SOCKET socket = Handle(handle);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
#ifdef _WIN32
    const int count = send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
#else
    // MSG_NOSIGNAL: a peer that has gone must not end the process.
    const auto count = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
#endif
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

void ShutdownConnection(std::uintptr_t handle) {
#ifdef _WIN32
  shutdown(Handle(handle), SD_BOTH);
#else
  shutdown(Handle(handle), SHUT_RDWR);
#endif
}

void CloseConnection(std::uintptr_t handle) { closesocket(Handle(handle)); }

}  // namespace handcast::platform
