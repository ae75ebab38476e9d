// The TCP side of the hand view's HTTP server: options for the socket that
// is about to listen, such that a second program cannot listen on the same
// port while the first one does (the bind fails, and the user is told,
// instead of the system sharing the port's connections between the two; a
// port whose last listener has just closed can be taken again at once), and
// the few calls the server makes on the connections it accepts itself, so
// that it can refuse, time and cut them before the HTTP library reads them.
//
// Sockets are the system's handles (a SOCKET or a file descriptor), widened;
// this header stays free of the system's socket headers, which HTTP
// libraries bring in their own way.
//
// Thread contract: plain system calls on the caller's sockets; shutting a
// connection down from one thread wakes another thread blocked on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace handcast::platform {

// The value of a socket handle that is none (INVALID_SOCKET, -1), widened.
constexpr std::uintptr_t kNoConnection = ~std::uintptr_t{0};

void SetExclusiveListenOptions(std::uintptr_t socket);

// This computer's IPv4 addresses other than loopback ones, as dotted text, in
// the system's order: what another computer can type to reach a server
// listening on every address. Empty when there are none (or they cannot be
// listed).
std::vector<std::string> LocalNetworkAddresses();

// Lets the system queue as many connections as it allows for a listening
// socket that an HTTP library opened with a short queue, so that a burst of
// connections is not held back by seconds of handshake retries before the
// accept loop sees it. Where the system keeps the first queue length
// (Windows), nothing changes.
void LengthenListenQueue(std::uintptr_t listener);

// Accepts one connection on a listening socket, waiting at most `waitMs`;
// kNoConnection when none came (or the listener failed).
std::uintptr_t AcceptConnection(std::uintptr_t listener, int waitMs);

// Bounds each blocking receive and send on the connection.
void SetConnectionTimeouts(std::uintptr_t connection, int receiveMs, int sendMs);

// Copies what has arrived on the connection into `buffer`, at most `length`
// bytes, without taking it off the connection, waiting at most `waitMs` for
// a first byte. The count copied; 0 when the peer has closed the connection
// or it failed; -1 when nothing has arrived yet.
int PeekConnection(std::uintptr_t connection, char* buffer, int length, int waitMs);

// Sends `bytes`, as far as the connection takes them within its send timeout.
void SendOnConnection(std::uintptr_t connection, const std::string& bytes);

// Receives what has arrived, at most `length` bytes, waiting within the
// receive timeout: the count; 0 when the peer has closed or on failure.
int ReceiveOnConnection(std::uintptr_t connection, char* buffer, int length);

// A connection to 127.0.0.1:port, the way a client makes one (the tests'
// raw HTTP clients); kNoConnection when it cannot be made.
std::uintptr_t ConnectToLoopback(int port);

// Ends both directions at once: a thread blocked on the connection returns.
void ShutdownConnection(std::uintptr_t connection);

void CloseConnection(std::uintptr_t connection);

}  // namespace handcast::platform
