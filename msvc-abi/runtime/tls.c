// Thread-local storage of the Microsoft-ABI build: the module's TLS
// directory, the dynamic initialisers and destructors of thread_local
// variables, and the protocol the compiler uses for function-local statics
// (built exactly once however many threads race to them).
//
// Each module (executable or DLL) links its own copy: its thread_local
// destructors run on its own TLS callback when a thread ends, and for the
// thread that unloads it when it is unloaded.
#define WIN32_LEAN_AND_MEAN
#include <corecrt_startup.h>
#include <limits.h>
#include <windows.h>

#include "start.h"

// The TLS template: the linker puts every module's __declspec(thread) data
// between these, in .tls$ order.
ULONG _tls_index = 0;
#pragma section(".tls", long, read, write)
#pragma section(".tls$ZZZ", long, read, write)
__declspec(allocate(".tls")) char _tls_start = 0;
__declspec(allocate(".tls$ZZZ")) char _tls_end = 0;

// TLS callbacks: .CRT$XLA..XLZ, ours in between.
#pragma section(".CRT$XLA", long, read)
#pragma section(".CRT$XLC", long, read)
#pragma section(".CRT$XLZ", long, read)
__declspec(allocate(".CRT$XLA")) PIMAGE_TLS_CALLBACK __xl_a = 0;
__declspec(allocate(".CRT$XLZ")) PIMAGE_TLS_CALLBACK __xl_z = 0;

// The loader finds the directory by this name.
const IMAGE_TLS_DIRECTORY64 _tls_used = {
    (ULONGLONG)&_tls_start, (ULONGLONG)&_tls_end, (ULONGLONG)&_tls_index, (ULONGLONG)(&__xl_a + 1), 0, 0};

// Dynamic initialisers of thread_local variables, one list per module in
// .CRT$XD*, run once per thread: from the TLS callback when a thread starts,
// or on the thread's first use of such a variable (the compiler checks
// __tls_guard), whichever comes first.
#pragma section(".CRT$XDA", long, read)
#pragma section(".CRT$XDZ", long, read)
__declspec(allocate(".CRT$XDA")) _PVFV __xd_a = 0;
__declspec(allocate(".CRT$XDZ")) _PVFV __xd_z = 0;

__declspec(thread) char __tls_guard = 0;

void __cdecl __dyn_tls_on_demand_init(void) {
  if (__tls_guard) return;
  __tls_guard = 1;
  _initterm(&__xd_a + 1, &__xd_z);
}

void handcast_run_thread_local_initialisers(void) { __dyn_tls_on_demand_init(); }

// thread_local destructors, registered by the compiler's code after a
// variable is built; a list per thread, latest first.
typedef struct handcast_tls_destructor {
  struct handcast_tls_destructor* next;
  void(__cdecl* function)(void);
} handcast_tls_destructor;

static __declspec(thread) handcast_tls_destructor* thread_destructors = 0;

int __cdecl __tlregdtor(void(__cdecl* function)(void)) {
  handcast_tls_destructor* entry = HeapAlloc(GetProcessHeap(), 0, sizeof *entry);
  if (!entry) return -1;
  entry->function = function;
  entry->next = thread_destructors;
  thread_destructors = entry;
  return 0;
}

void handcast_run_thread_local_destructors(void) {
  // A destructor may itself build (and so register) another thread_local.
  while (thread_destructors) {
    handcast_tls_destructor* entry = thread_destructors;
    thread_destructors = entry->next;
    entry->function();
    HeapFree(GetProcessHeap(), 0, entry);
  }
}

// The compiler makes every object with a dynamically initialised
// thread_local include this callback by name.
void NTAPI __dyn_tls_init(PVOID module, DWORD reason, PVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason == DLL_THREAD_ATTACH) handcast_run_thread_local_initialisers();
  if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) handcast_run_thread_local_destructors();
}
__declspec(allocate(".CRT$XLC")) PIMAGE_TLS_CALLBACK handcast_tls_callback = __dyn_tls_init;

// Function-local statics. The guard word is 0 before the build, -1 while a
// thread builds it, then the epoch at which it was built; a thread that has
// seen epoch E skips the lock for every guard at or below E.
static SRWLOCK init_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE init_done = CONDITION_VARIABLE_INIT;
static int init_global_epoch = INT_MIN;
__declspec(thread) int _Init_thread_epoch = INT_MIN;

enum { kUninitialised = 0, kBeingInitialised = -1 };

void __cdecl _Init_thread_header(int* guard) {
  AcquireSRWLockExclusive(&init_lock);
  if (*guard == kUninitialised) {
    *guard = kBeingInitialised;
  } else {
    while (*guard == kBeingInitialised) {
      SleepConditionVariableSRW(&init_done, &init_lock, INFINITE, 0);
      // The builder threw: this thread builds it instead.
      if (*guard == kUninitialised) {
        *guard = kBeingInitialised;
        ReleaseSRWLockExclusive(&init_lock);
        return;
      }
    }
    _Init_thread_epoch = init_global_epoch;
  }
  ReleaseSRWLockExclusive(&init_lock);
}

void __cdecl _Init_thread_footer(int* guard) {
  AcquireSRWLockExclusive(&init_lock);
  ++init_global_epoch;
  *guard = init_global_epoch;
  _Init_thread_epoch = init_global_epoch;
  ReleaseSRWLockExclusive(&init_lock);
  WakeAllConditionVariable(&init_done);
}

void __cdecl _Init_thread_abort(int* guard) {
  AcquireSRWLockExclusive(&init_lock);
  *guard = kUninitialised;
  ReleaseSRWLockExclusive(&init_lock);
  WakeAllConditionVariable(&init_done);
}
