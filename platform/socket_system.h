// The socket calls whose form differs between the systems, for the socket
// code that reads the same on all of them (winsock.cpp, listen_socket.cpp).
// Each is defined once per system, in the `_posix.cpp` or `_windows.cpp`
// file beside the shared one. Used inside platform/ only.
//
// Thread contract: plain system calls on the caller's sockets.
#pragma once

#include <cstdint>

#include "platform/winsock.h"

namespace handcast::platform::detail {

// A widened handle (listen_socket.h's form) as the system's own.
inline SOCKET SocketOf(std::uintptr_t handle) { return static_cast<SOCKET>(handle); }

// recvfrom for ReceiveDatagram, which has first taken any failure a test
// asked for: the datagram's length, or SOCKET_ERROR, with WSAEMSGSIZE for a
// datagram longer than `length` on every system.
int ReceiveFrom(SOCKET s, char* buffer, int length, sockaddr_in* from);

// True when `socket` has something to read (or has closed or failed) within
// `waitMs`.
bool WaitForInput(SOCKET socket, int waitMs);

}  // namespace handcast::platform::detail
