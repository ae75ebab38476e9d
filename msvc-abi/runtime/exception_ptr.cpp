// std::exception_ptr's run-time half: libc++ in Microsoft's ABI leaves it to
// ten functions that msvcp140.dll exports in Microsoft's run-time. Ours, on
// vcruntime140 and kernel32, so that no module imports msvcp140.
//
// An exception_ptr is two pointers; the first points at a shared,
// reference-counted copy of the exception (its record and, for a C++
// exception, a copy of the thrown object made with its copy constructor),
// the second is unused. Shared between threads with atomic counts.
#define WIN32_LEAN_AND_MEAN
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <vcruntime_exception.h>

#include "imports.h"

extern "C" __declspec(dllimport) void** __cdecl __current_exception();
extern "C" __declspec(dllimport) void __cdecl _CxxThrowException(void* object, const void* info);

namespace {

constexpr DWORD kCxxExceptionCode = 0xE06D7363;  // 'msc'
constexpr ULONG_PTR kCxxMagic = 0x19930520;

// The compiler's throw information, as image-relative offsets (x64).
struct ThrowInfo {
  unsigned attributes;
  int destructor;
  int forwardCompat;
  int catchableTypes;
};
struct CatchableTypeArray {
  int count;
  int types[1];
};
struct CatchableType {
  unsigned properties;
  int type;
  int thisDisplacement[3];
  int size;
  int copyConstructor;
};
constexpr unsigned kSimpleType = 1;
constexpr unsigned kHasVirtualBase = 4;

struct Stored {
  LONG references;
  EXCEPTION_RECORD record;
  void* object;  // our copy of the thrown object, or null
};

struct Pointer {
  Stored* stored;
  void* unused;
};

char* ImageBase(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(address), &module);
  return reinterpret_cast<char*>(module);
}

const CatchableType* ExactType(const ThrowInfo* info, char* base) {
  auto* types = reinterpret_cast<const CatchableTypeArray*>(base + info->catchableTypes);
  return reinterpret_cast<const CatchableType*>(base + types->types[0]);
}

// Copies a thrown object into `into`, which has room for it.
void CopyObject(void* into, const void* from, const ThrowInfo* info, char* base) {
  const CatchableType* type = ExactType(info, base);
  if ((type->properties & kSimpleType) || type->copyConstructor == 0) {
    memcpy(into, from, static_cast<size_t>(type->size));
  } else if (type->properties & kHasVirtualBase) {
    using Copy = void(__cdecl*)(void*, const void*, int);
    reinterpret_cast<Copy>(base + type->copyConstructor)(into, from, 1);
  } else {
    using Copy = void(__cdecl*)(void*, const void*);
    reinterpret_cast<Copy>(base + type->copyConstructor)(into, from);
  }
}

size_t ObjectSize(const ThrowInfo* info, char* base) { return static_cast<size_t>(ExactType(info, base)->size); }

// A new shared copy of a C++ exception; null if memory ran out (the
// exception_ptr is then empty, which the caller cannot tell from none).
Stored* StoreCxx(const void* object, const ThrowInfo* info) {
  char* base = ImageBase(info);
  auto* stored = static_cast<Stored*>(calloc(1, sizeof(Stored)));
  if (!stored) return nullptr;
  stored->object = malloc(ObjectSize(info, base) ? ObjectSize(info, base) : 1);
  if (!stored->object) {
    free(stored);
    return nullptr;
  }
  CopyObject(stored->object, object, info, base);
  stored->references = 1;
  stored->record.ExceptionCode = kCxxExceptionCode;
  stored->record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  stored->record.NumberParameters = 4;
  stored->record.ExceptionInformation[0] = kCxxMagic;
  stored->record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(stored->object);
  stored->record.ExceptionInformation[2] = reinterpret_cast<ULONG_PTR>(info);
  stored->record.ExceptionInformation[3] = reinterpret_cast<ULONG_PTR>(base);
  return stored;
}

void Release(Stored* stored) {
  if (!stored || InterlockedDecrement(&stored->references) != 0) return;
  if (stored->object) {
    auto* info = reinterpret_cast<const ThrowInfo*>(stored->record.ExceptionInformation[2]);
    char* base = reinterpret_cast<char*>(stored->record.ExceptionInformation[3]);
    if (info->destructor) {
      using Destructor = void(__cdecl*)(void*);
      reinterpret_cast<Destructor>(base + info->destructor)(stored->object);
    }
    free(stored->object);
  }
  free(stored);
}

Stored* Retain(Stored* stored) {
  if (stored) InterlockedIncrement(&stored->references);
  return stored;
}

Pointer* Of(void* pointer) { return static_cast<Pointer*>(pointer); }
const Pointer* Of(const void* pointer) { return static_cast<const Pointer*>(pointer); }

}  // namespace

void __cdecl __ExceptionPtrCreate(void* pointer) { *Of(pointer) = Pointer{nullptr, nullptr}; }

void __cdecl __ExceptionPtrDestroy(void* pointer) { Release(Of(pointer)->stored); }

void __cdecl __ExceptionPtrCopy(void* pointer, const void* from) {
  *Of(pointer) = Pointer{Retain(Of(from)->stored), nullptr};
}

void __cdecl __ExceptionPtrAssign(void* pointer, const void* from) {
  Stored* previous = Of(pointer)->stored;
  Of(pointer)->stored = Retain(Of(from)->stored);
  Release(previous);
}

bool __cdecl __ExceptionPtrCompare(const void* left, const void* right) {
  return Of(left)->stored == Of(right)->stored;
}

bool __cdecl __ExceptionPtrToBool(const void* pointer) { return Of(pointer)->stored != nullptr; }

void __cdecl __ExceptionPtrSwap(void* left, void* right) {
  Stored* held = Of(left)->stored;
  Of(left)->stored = Of(right)->stored;
  Of(right)->stored = held;
}

void __cdecl __ExceptionPtrCurrentException(void* pointer) {
  *Of(pointer) = Pointer{nullptr, nullptr};
  auto* record = static_cast<EXCEPTION_RECORD*>(*__current_exception());
  if (!record) return;
  if (record->ExceptionCode == kCxxExceptionCode && record->NumberParameters >= 3 &&
      record->ExceptionInformation[0] == kCxxMagic && record->ExceptionInformation[2] != 0) {
    Of(pointer)->stored = StoreCxx(reinterpret_cast<const void*>(record->ExceptionInformation[1]),
                                   reinterpret_cast<const ThrowInfo*>(record->ExceptionInformation[2]));
    return;
  }
  // A structured exception: its record is all there is.
  auto* stored = static_cast<Stored*>(calloc(1, sizeof(Stored)));
  if (!stored) return;
  stored->references = 1;
  stored->record = *record;
  stored->record.ExceptionRecord = nullptr;
  Of(pointer)->stored = stored;
}

void __cdecl __ExceptionPtrCopyException(void* pointer, const void* object, const void* info) {
  Release(Of(pointer)->stored);
  Of(pointer)->stored = StoreCxx(object, static_cast<const ThrowInfo*>(info));
}

[[noreturn]] void __cdecl __ExceptionPtrRethrow(const void* pointer) {
  const Stored* stored = Of(pointer)->stored;
  if (!stored) throw std::bad_exception();
  if (!stored->object) {
    RaiseException(stored->record.ExceptionCode, stored->record.ExceptionFlags, stored->record.NumberParameters,
                   stored->record.ExceptionInformation);
    abort();
  }
  // A fresh copy is thrown: the catch destroys what it caught, and the
  // stored one may be rethrown again. The throwing frame outlives the catch
  // in this ABI, so the copy may live on its stack.
  auto* info = reinterpret_cast<const ThrowInfo*>(stored->record.ExceptionInformation[2]);
  char* base = reinterpret_cast<char*>(stored->record.ExceptionInformation[3]);
  void* copy = _alloca(ObjectSize(info, base) ? ObjectSize(info, base) : 1);
  CopyObject(copy, stored->object, info, base);
  _CxxThrowException(copy, info);
  abort();
}

HANDCAST_IMPORT_POINTER("?__ExceptionPtrCreate@@YAXPEAX@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrDestroy@@YAXPEAX@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrCopy@@YAXPEAXPEBX@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrAssign@@YAXPEAXPEBX@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrCompare@@YA_NPEBX0@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrToBool@@YA_NPEBX@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrSwap@@YAXPEAX0@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrCurrentException@@YAXPEAX@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrCopyException@@YAXPEAXPEBX1@Z")
HANDCAST_IMPORT_POINTER("?__ExceptionPtrRethrow@@YAXPEBX@Z")
