// Options for a TCP socket that is about to listen (the hand view's HTTP
// server), such that a second program cannot listen on the same port while
// the first one does: the bind fails, and the user is told, instead of the
// system sharing the port's connections between the two. A port whose last
// listener has just closed can be taken again at once.
//
// Thread contract: a plain system call on the caller's socket.
#pragma once

#include <cstdint>

namespace handcast::platform {

// `socket` is the system's socket handle (a SOCKET or a file descriptor),
// widened; this header stays free of the system's socket headers, which HTTP
// libraries bring in their own way.
void SetExclusiveListenOptions(std::uintptr_t socket);

}  // namespace handcast::platform
