// The hand view's socket calls that read the same on every system; the
// options, timeouts and flags that differ are in listen_socket_posix.cpp and
// listen_socket_windows.cpp.
#include "platform/listen_socket.h"

#include "platform/socket_system.h"
#include "platform/winsock.h"

namespace handcast::platform {

using detail::SocketOf;

void LengthenListenQueue(std::uintptr_t listener) { listen(SocketOf(listener), SOMAXCONN); }

std::uintptr_t AcceptConnection(std::uintptr_t listener, int waitMs) {
  if (!detail::WaitForInput(SocketOf(listener), waitMs)) return kNoConnection;
  const SOCKET connection = accept(SocketOf(listener), nullptr, nullptr);
  if (connection == INVALID_SOCKET) return kNoConnection;
  return static_cast<std::uintptr_t>(connection);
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

void CloseConnection(std::uintptr_t handle) { closesocket(SocketOf(handle)); }

}  // namespace handcast::platform
