// Open handles on Windows: the process's handle count, or under Wine its
// entries in the system's handle table.
#include "platform/open_handles.h"

// winsock2.h first: windows.h after it leaves out the old winsock.h, whose
// declarations would clash with it.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstddef>
#include <vector>

namespace handcast::platform {

namespace {

// The system's handle table as NtQuerySystemInformation gives it (its class
// 16): a count, then one entry per handle of every process, whose process id
// is the low 16 bits of the real one.
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
struct SystemHandleEntry {
  USHORT processId;
  USHORT creatorBackTraceIndex;
  UCHAR objectType;
  UCHAR attributes;
  USHORT handle;
  void* object;
  ULONG grantedAccess;
};
struct SystemHandleTable {
  ULONG count;
  SystemHandleEntry entries[1];
};

// Looked up rather than linked: not every set of Windows headers declares
// these (Wine's lack GetProcessHandleCount), and ntdll has no import library
// in every toolchain.
template <typename Function>
Function Lookup(const wchar_t* module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(module), name)));
}

}  // namespace

int OpenHandleCount() {
  using HandleCount = BOOL(WINAPI*)(HANDLE, PDWORD);
  const auto handleCount = Lookup<HandleCount>(L"kernel32.dll", "GetProcessHandleCount");
  DWORD handles = 0;
  if (handleCount != nullptr && handleCount(GetCurrentProcess(), &handles) && handles > 0) {
    return static_cast<int>(handles);
  }
  // Wine answers the call above with 0 but keeps the system's handle table.
  using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  const auto query = Lookup<QuerySystem>(L"ntdll.dll", "NtQuerySystemInformation");
  if (query == nullptr) return -1;
  std::vector<unsigned char> table(1 << 20);
  ULONG length = 0;
  LONG status;
  while ((status = query(kSystemHandleInformation, table.data(), static_cast<ULONG>(table.size()), &length)) ==
             kInfoLengthMismatch &&
         table.size() < (std::size_t{1} << 28)) {
    table.resize(table.size() * 2);
  }
  if (status != 0) return -1;
  const auto* handleTable = reinterpret_cast<const SystemHandleTable*>(table.data());
  const auto self = static_cast<USHORT>(GetCurrentProcessId());
  int own = 0;
  for (ULONG i = 0; i < handleTable->count; ++i) {
    if (handleTable->entries[i].processId == self) ++own;
  }
  return own;
}

std::uintptr_t OpenIdleSocket() {
  const SOCKET idle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return idle == INVALID_SOCKET ? 0 : static_cast<std::uintptr_t>(idle);
}

void CloseIdleSocket(std::uintptr_t token) {
  if (token != 0) closesocket(static_cast<SOCKET>(token));
}

}  // namespace handcast::platform
