// How many system handles this process holds open, and a way to hold one
// more, for the tests that check that a server closes what each connection
// opened.
//
// Linux: the entries of /proc/self/fd. Windows: the process's handle count,
// or where that answers 0 (Wine) the process's entries in the system's handle
// table. Any thread may call these.
#pragma once

#include <cstdint>

namespace handcast::platform {

// -1 when the system cannot tell.
int OpenHandleCount();

// Opens a TCP socket that nothing uses and returns a token for it (0 on
// failure) that CloseIdleSocket takes: a handle held on purpose, for the tests
// that prove a count of open handles sees one that is kept.
std::uintptr_t OpenIdleSocket();
void CloseIdleSocket(std::uintptr_t token);

}  // namespace handcast::platform
