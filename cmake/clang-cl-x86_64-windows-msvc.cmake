# Cross-compiles the Windows x64 product in Microsoft's C++ ABI on Linux:
# clang-cl 14 and lld-link 14, libc++ 14 built by this build for
# x86_64-pc-windows-msvc, Wine's vcruntime140.dll and ucrtbase.dll as the
# run-time DLLs and a small start-up library of ours in place of Microsoft's
# static one (cmake/HandcastMsvcPrefix.cmake prepares all of it in the build
# tree). What it builds runs under Wine.
#
# No Linux header or library may be seen: every include folder is given here
# and the find look-ups search the build's own prefix only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# One clear line for each missing tool, naming the Debian package.
foreach(_tool
    "CLANG_CL;clang-cl-14;clang-tools-14"
    "LLD_LINK;lld-link-14;lld-14"
    "LLVM_LIB;llvm-lib-14;llvm-14"
    "LLVM_RC;llvm-rc-14;llvm-14"
    "LLVM_MT;llvm-mt-14;llvm-14"
    "LLVM_DLLTOOL;llvm-dlltool-14;llvm-14"
    "LLVM_READOBJ;llvm-readobj-14;llvm-14"
    "WINE64;wine64;wine64")
  list(GET _tool 0 _var)
  list(GET _tool 1 _name)
  list(GET _tool 2 _package)
  if(NOT HANDCAST_${_var})
    find_program(HANDCAST_${_var} NAMES ${_name} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
    if(NOT HANDCAST_${_var})
      message(FATAL_ERROR "windows-msvc: ${_name} not found: install Debian's ${_package} (scripts/install-deps.sh)")
    endif()
  endif()
endforeach()

set(CMAKE_C_COMPILER ${HANDCAST_CLANG_CL})
set(CMAKE_CXX_COMPILER ${HANDCAST_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${HANDCAST_LLD_LINK})
set(CMAKE_AR ${HANDCAST_LLVM_LIB})
set(CMAKE_RC_COMPILER ${HANDCAST_LLVM_RC})
set(CMAKE_MT ${HANDCAST_LLVM_MT})
set(CMAKE_CROSSCOMPILING_EMULATOR ${HANDCAST_WINE64})

# The build's own prefix: libc++'s headers and library, the run-time DLLs'
# import libraries, Wine's CRT headers without their POSIX additions.
if(NOT HANDCAST_MSVC_PREFIX)
  set(HANDCAST_MSVC_PREFIX ${CMAKE_BINARY_DIR}/msvc-prefix CACHE PATH "Prefix the Microsoft-ABI build prepares for itself")
endif()
get_filename_component(HANDCAST_MSVC_SOURCE ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(HANDCAST_WINE_INCLUDE /usr/include/wine/wine)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HANDCAST_MSVC_PREFIX HANDCAST_MSVC_BUILDING_LIBCXX HANDCAST_CLANG_CL HANDCAST_LLD_LINK
     HANDCAST_LLVM_LIB HANDCAST_LLVM_RC HANDCAST_LLVM_MT HANDCAST_LLVM_DLLTOOL HANDCAST_LLVM_READOBJ HANDCAST_WINE64)

# Order matters: libc++'s <math.h> includes the next one, our stand-in, which
# includes Wine's. libc++'s own build uses the headers of its tree.
set(_includes)
if(NOT HANDCAST_MSVC_BUILDING_LIBCXX)
  list(APPEND _includes "/imsvc ${HANDCAST_MSVC_PREFIX}/include/c++/v1")
endif()
list(APPEND _includes
    "/imsvc ${HANDCAST_MSVC_SOURCE}/msvc-abi/include"
    "/imsvc ${HANDCAST_MSVC_PREFIX}/crt"
    "/imsvc ${HANDCAST_WINE_INCLUDE}/windows")
list(JOIN _includes " " _includes)
# WCHAR is wchar_t, as on Windows; winnt.h defines a function of this name,
# which is clang's builtin; GetExceptionCode and its kin are the compiler's.
# /Zl: no default-library records in the objects;
# the link line below names every library.
set(_defines "-DWINE_UNICODE_NATIVE -DUSE_COMPILER_EXCEPTIONS -D_UCRT -D_LIBCPP_NO_AUTO_LINK -D_InterlockedCompareExchange128=__wine_InterlockedCompareExchange128 /Zl")
set(CMAKE_C_FLAGS_INIT "${_includes} ${_defines}")
set(CMAKE_CXX_FLAGS_INIT "${_includes} ${_defines} /GR /EHsc")
set(CMAKE_RC_FLAGS_INIT "-I ${HANDCAST_WINE_INCLUDE}/windows")
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)

# Until the prefix's libraries exist (the compiler checks, libc++'s own
# build) nothing is linked.
if(NOT EXISTS ${HANDCAST_MSVC_PREFIX}/lib/libc++.lib)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
endif()

foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "/NODEFAULTLIB /LIBPATH:${HANDCAST_MSVC_PREFIX}/lib")
endforeach()
# The start-up library first: what it defines (atexit, the new operators)
# must not be taken from the run-time DLLs.
set(_libraries handcast_msvc_start.lib libc++.lib vcruntime140.lib ucrtbase.lib kernel32.lib ws2_32.lib)
list(JOIN _libraries " " _libraries)
set(CMAKE_C_STANDARD_LIBRARIES "${_libraries}" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${_libraries}" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH ${HANDCAST_MSVC_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows threads. Before the prefix can link, FindThreads' link checks
# would only compile and so "find" a pthreads library.
foreach(_check CMAKE_HAVE_LIBC_PTHREAD CMAKE_HAVE_PTHREADS_CREATE CMAKE_HAVE_PTHREAD_CREATE)
  set(${_check} "" CACHE INTERNAL "")
endforeach()
