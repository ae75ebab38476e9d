// atexit and _onexit. In its own file, away from the CRT's headers: declared
// there as imports, a definition next to them would be exported.
//
// A DLL's functions go to its own table (start.c), run when it is unloaded;
// an executable's to the UCRT's process table, run by exit().
typedef void(__cdecl* handcast_vfv)(void);
typedef int(__cdecl* handcast_ifv)(void);

typedef struct {
  handcast_vfv* first;
  handcast_vfv* last;
  handcast_vfv* end;
} handcast_exit_table;

__declspec(dllimport) int __cdecl _register_onexit_function(handcast_exit_table* table, handcast_ifv function);
__declspec(dllimport) int __cdecl _crt_atexit(handcast_vfv function);

extern handcast_exit_table handcast_module_exit_table;
extern int handcast_module_is_dll;

handcast_ifv __cdecl _onexit(handcast_ifv function) {
  if (handcast_module_is_dll)
    return _register_onexit_function(&handcast_module_exit_table, function) == 0 ? function : 0;
  return _crt_atexit((handcast_vfv)function) == 0 ? function : 0;
}

int __cdecl atexit(handcast_vfv function) { return _onexit((handcast_ifv)function) ? 0 : -1; }

// The headers declare these as imports, so code compiled against them calls
// through these pointers; defined here rather than made up by the linker,
// whose made-up ones break when unused sections are dropped.
handcast_ifv(__cdecl* __imp__onexit)(handcast_ifv) = _onexit;
int(__cdecl* __imp_atexit)(handcast_vfv) = atexit;
