#include "platform/open_handles.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace handcast::platform {

#ifdef _WIN32

int OpenHandleCount() {
  // Looked up rather than linked, since not every set of Windows headers
  // declares it (Wine's do not).
  using HandleCount = BOOL(WINAPI*)(HANDLE, PDWORD);
  const auto count = reinterpret_cast<HandleCount>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessHandleCount")));
  DWORD handles = 0;
  if (count != nullptr && count(GetCurrentProcess(), &handles) && handles > 0) {
    return static_cast<int>(handles);
  }
  WIN32_FIND_DATAW entry;
  const HANDLE found = FindFirstFileW(L"Z:\\proc\\self\\fd\\*", &entry);
  if (found == INVALID_HANDLE_VALUE) return -1;
  int descriptors = 0;
  do {
    if (entry.cFileName[0] != L'.') ++descriptors;
  } while (FindNextFileW(found, &entry));
  FindClose(found);
  return descriptors;
}

std::uintptr_t OpenIdleSocket() {
  const SOCKET idle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return idle == INVALID_SOCKET ? 0 : static_cast<std::uintptr_t>(idle);
}

void CloseIdleSocket(std::uintptr_t token) {
  if (token != 0) closesocket(static_cast<SOCKET>(token));
}

#else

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

#endif

}  // namespace handcast::platform
