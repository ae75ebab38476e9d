#include "platform/listen_socket.h"

#include "platform/winsock.h"

namespace handcast::platform {

void SetExclusiveListenOptions(std::uintptr_t handle) {
  const auto socket = static_cast<SOCKET>(handle);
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

}  // namespace handcast::platform
