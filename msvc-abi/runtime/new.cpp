// The global allocation functions and std::set_new_handler, which in
// Microsoft's run-time live in its static library and msvcp140.dll: on the
// UCRT's malloc, free and _aligned_malloc. Every module links its own, so
// memory is freed by the module that allocated it, as the host's interface
// requires anyway.
#include <malloc.h>
#include <new.h>
#include <stdlib.h>

namespace {
std::new_handler current_handler = nullptr;

std::new_handler Handler() { return __atomic_load_n(&current_handler, __ATOMIC_ACQUIRE); }

// Allocates or, while a new-handler frees memory, tries again; throws
// std::bad_alloc when there is none.
void* Allocate(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = malloc(size)) return block;
    std::new_handler handler = Handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = _aligned_malloc(size, static_cast<size_t>(alignment))) return block;
    std::new_handler handler = Handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
}  // namespace

namespace std {
new_handler __cdecl set_new_handler(new_handler handler) noexcept {
  return __atomic_exchange_n(&current_handler, handler, __ATOMIC_ACQ_REL);
}
new_handler __cdecl get_new_handler() noexcept { return Handler(); }
}  // namespace std

void* __cdecl operator new(size_t size) { return Allocate(size); }
void* __cdecl operator new[](size_t size) { return Allocate(size); }
void* __cdecl operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* __cdecl operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void __cdecl operator delete(void* block) noexcept { free(block); }
void __cdecl operator delete[](void* block) noexcept { free(block); }
void __cdecl operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void __cdecl operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void __cdecl operator delete(void* block, size_t) noexcept { free(block); }
void __cdecl operator delete[](void* block, size_t) noexcept { free(block); }

void* __cdecl operator new(size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* __cdecl operator new[](size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* __cdecl operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* __cdecl operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
void __cdecl operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void __cdecl operator delete(void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
