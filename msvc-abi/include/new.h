// Stand-in for the Microsoft C++ runtime's <new.h> (with what it takes from
// <vcruntime_new.h>), which no Debian package has: the allocation functions,
// std::nothrow_t, std::align_val_t and the new-handler, as the C++ standard
// declares them.
#pragma once

#include <vcruntime.h>
#include <vcruntime_exception.h>

namespace std {
// An empty tag: its type alone selects the overloads that report failure with null.
struct nothrow_t {
  // Explicit, so that a bare {} argument cannot become this tag during overload resolution.
  explicit nothrow_t() = default;
};
extern const nothrow_t nothrow;
// A scoped enumeration does not convert from size_t, which keeps delete(block, size) and
// delete(block, alignment) apart.
enum class align_val_t : size_t {};
using new_handler = void(__cdecl*)();
// Returns the handler it replaces, so a caller can restore it later; null means none is installed.
new_handler __cdecl set_new_handler(new_handler handler) noexcept;
new_handler __cdecl get_new_handler() noexcept;
}  // namespace std

// A throwing form reports failure by exception, never by null. The noexcept on the nothrow forms
// matters: it makes a new expression test for null before it runs the constructor.
[[nodiscard]] void* __cdecl operator new(size_t size);
[[nodiscard]] void* __cdecl operator new(size_t size, const std::nothrow_t&) noexcept;
[[nodiscard]] void* __cdecl operator new[](size_t size);
[[nodiscard]] void* __cdecl operator new[](size_t size, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block) noexcept;
// A delete expression does not pick this form; it runs when a constructor throws inside a nothrow
// new expression.
void __cdecl operator delete(void* block, const std::nothrow_t&) noexcept;
void __cdecl operator delete[](void* block) noexcept;
void __cdecl operator delete[](void* block, const std::nothrow_t&) noexcept;
// The size has to be the one the block was allocated with.
void __cdecl operator delete(void* block, size_t size) noexcept;
void __cdecl operator delete[](void* block, size_t size) noexcept;

// Chosen for types aligned more strictly than plain new guarantees. Such a block has to go back
// through an aligned delete with the same alignment.
[[nodiscard]] void* __cdecl operator new(size_t size, std::align_val_t alignment);
[[nodiscard]] void* __cdecl operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept;
[[nodiscard]] void* __cdecl operator new[](size_t size, std::align_val_t alignment);
[[nodiscard]] void* __cdecl operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block, std::align_val_t alignment) noexcept;
void __cdecl operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept;
void __cdecl operator delete[](void* block, std::align_val_t alignment) noexcept;
void __cdecl operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block, size_t size, std::align_val_t alignment) noexcept;
void __cdecl operator delete[](void* block, size_t size, std::align_val_t alignment) noexcept;

// Allocates nothing: the caller supplies storage that is non-null, large enough and suitably
// aligned, and stays its owner.
[[nodiscard]] inline void* __cdecl operator new(size_t, void* where) noexcept { return where; }
[[nodiscard]] inline void* __cdecl operator new[](size_t, void* where) noexcept { return where; }
// Counterparts of placement new, called if the constructor throws; they are empty because the
// storage belongs to the caller.
inline void __cdecl operator delete(void*, void*) noexcept {}
inline void __cdecl operator delete[](void*, void*) noexcept {}
