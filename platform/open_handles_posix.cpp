// Open handles on Linux: the entries of /proc/self/fd.
#include "platform/open_handles.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace handcast::platform {

int OpenHandleCount() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  // Less the folder's own descriptor, open while it was read.
  return count - 1;
}

// Descriptor 0 is a valid one: the token is the descriptor plus one.
std::uintptr_t OpenIdleSocket() {
  const int idle = socket(AF_INET, SOCK_STREAM, 0);
  return idle < 0 ? 0 : static_cast<std::uintptr_t>(idle) + 1;
}

void CloseIdleSocket(std::uintptr_t token) {
  if (token != 0) close(static_cast<int>(token - 1));
}

}  // namespace handcast::platform
