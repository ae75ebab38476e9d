// The UDP socket calls of Windows Sockets 2, on every system we build for.
//
// On Windows this is the real Winsock 2 API. On POSIX systems the same names
// map onto BSD sockets, so that code above the platform layer reads as Winsock
// code on both: SOCKET, INVALID_SOCKET, SOCKET_ERROR, closesocket,
// ioctlsocket, WSAGetLastError, WSAStartup and WSACleanup. The BSD calls that
// Winsock shares (socket, setsockopt, bind, select, inet_ntop, htons) keep
// their own names.
//
// One call differs between the systems and is therefore wrapped:
// ReceiveDatagram. Winsock reports a datagram longer than the buffer as an
// error (WSAEMSGSIZE); POSIX recvfrom truncates it silently. ReceiveDatagram
// reports it as SOCKET_ERROR with WSAEMSGSIZE on both. WaitReadable wraps
// select for one socket, so that tests can make it fail as a socket that the
// system tears down would (FailSocketWaitsForTesting).
//
// Thread contract: these are plain system calls; the socket library start-up
// (WSAStartup/WSACleanup) is reference counted by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
using u_long = unsigned long;
using WORD = unsigned short;
constexpr int WSAEMSGSIZE = EMSGSIZE;
constexpr int WSAEWOULDBLOCK = EWOULDBLOCK;
constexpr int WSAEADDRINUSE = EADDRINUSE;
constexpr int WSAEINTR = EINTR;
constexpr int WSAENETDOWN = ENETDOWN;
constexpr int WSAECONNRESET = ECONNRESET;
constexpr int WSAENOBUFS = ENOBUFS;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
};

inline constexpr WORD MAKEWORD(unsigned low, unsigned high) {
  return static_cast<WORD>((low & 0xff) | ((high & 0xff) << 8));
}

// POSIX sockets need no library start-up; these keep the Winsock calling
// pattern and count the calls, so tests can check the reference counting.
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
inline int WSAGetLastError() { return errno; }
inline void WSASetLastError(int error) { errno = error; }
inline int closesocket(SOCKET s) { return ::close(s); }
inline int ioctlsocket(SOCKET s, long command, u_long* argument) {
  int value = static_cast<int>(*argument);
  return ::ioctl(s, static_cast<unsigned long>(command), &value);
}
#endif

namespace handcast::platform {

// recvfrom with the same outcome on every system: the datagram's length, 0
// for an empty datagram, or SOCKET_ERROR. A datagram longer than `length`
// gives SOCKET_ERROR and WSAGetLastError() == WSAEMSGSIZE; it is consumed
// either way.
int ReceiveDatagram(SOCKET s, char* buffer, int length, sockaddr_in* from);

// select on `s` for reading, waiting at most `microseconds`: greater than 0
// when a datagram (or an error) waits on the socket, 0 when the time ran out,
// SOCKET_ERROR with WSAGetLastError() on failure. A signal that interrupts
// the wait on POSIX gives SOCKET_ERROR with WSAEINTR, as select does.
int WaitReadable(SOCKET s, long microseconds);

// Test seam: the next `count` calls of WaitReadable, in any thread, fail
// with `error` without waiting, as they would on a socket that the system
// has torn down (an adapter reset, say). A count of 0 ends it.
void FailSocketWaitsForTesting(int error, int count);

// Test seam: the next `count` calls of ReceiveDatagram, in any thread, fail
// with `error` and leave the waiting datagram where it is, so that the socket
// stays readable, as on a socket whose receive keeps failing. A count of 0
// ends it.
void FailSocketReceivesForTesting(int error, int count);

// Number of WSAStartup calls that succeeded and WSACleanup calls made, in
// this process. Counted on POSIX only; on Windows both read -1, because the
// real library keeps its own count.
int SocketStartupCalls();
int SocketCleanupCalls();

// The IPv4 addresses that a host name or a dotted-decimal text names, in
// network byte order; empty when it names none. "localhost", in any case, is
// 127.0.0.1 without asking the resolver (as Windows answers it; a minimal
// system may have no hosts file that says so). Anything else takes its own
// socket-library reference for the call, and may block for as long as the
// resolver takes.
std::vector<std::uint32_t> ResolveIPv4(const std::string& host);

// Dotted-decimal text of an IPv4 address in network byte order.
std::string IPv4ToText(std::uint32_t address);

}  // namespace handcast::platform
