// std::type_info's destructor, vftable (which every type descriptor of RTTI
// and of thrown exceptions points at) and name(). In C, under their
// decorated names: clang 14 fails emitting this vftable from C++.
//
// name() has the run-time undecorate the name once and keeps the result in
// the type_info; the run-time records each such text in this module's list,
// freed when the module is unloaded (dll_start.c).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "start.h"

__declspec(dllimport) const char* __cdecl __std_type_info_name(void* data, SLIST_HEADER* list);

SLIST_HEADER handcast_type_info_names;

extern const char* __cdecl handcast_type_info_name(const void* self) __asm__("?name@type_info@@QEBAPEBDXZ");
const char* __cdecl handcast_type_info_name(const void* self) {
  // The data follow the vftable pointer.
  return __std_type_info_name((char*)self + sizeof(void*), &handcast_type_info_names);
}

extern void __cdecl handcast_type_info_destructor(void* self) __asm__("??1type_info@@UEAA@XZ");
void __cdecl handcast_type_info_destructor(void* self) { (void)self; }

// The scalar deleting destructor: slot 0. type_info objects are never
// allocated, so there is nothing to free.
static void* __cdecl DeletingDestructor(void* self, unsigned flags) {
  (void)flags;
  handcast_type_info_destructor(self);
  return self;
}

extern const void* const handcast_type_info_vftable[1] __asm__("??_7type_info@@6B@");
const void* const handcast_type_info_vftable[1] = {(const void*)DeletingDestructor};
