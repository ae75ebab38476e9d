# The prefix of the Microsoft-ABI build (cmake/clang-cl-x86_64-windows-msvc.cmake),
# prepared at configure time in the build tree, each step once:
#
#   crt/      Wine's CRT headers without the POSIX ones Microsoft's lack;
#   lib/*.lib import libraries of Wine's run-time and system DLLs, made from
#             the DLLs' own export tables (Wine's lib*.a lack the C++ names);
#   lib/handcast_msvc_start.lib  our start-up library (msvc-abi/runtime), in
#             place of Microsoft's static one, which is not free software;
#   lib/libc++.lib, include/c++/v1  libc++ 14, static, from the runtimes/
#             build of Debian's llvm-toolchain-14 source package (only the
#             folders that build needs are unpacked).

set(_prefix ${HANDCAST_MSVC_PREFIX})
file(MAKE_DIRECTORY ${_prefix}/lib ${_prefix}/include)

# Wine's CRT headers, as links, less the POSIX ones.
if(NOT EXISTS ${_prefix}/crt/stdio.h)
  set(_wine_crt ${HANDCAST_WINE_INCLUDE}/msvcrt)
  if(NOT EXISTS ${_wine_crt}/stdio.h)
    message(FATAL_ERROR "windows-msvc: Wine's CRT headers (${_wine_crt}) not found: install Debian's libwine-dev")
  endif()
  file(GLOB_RECURSE _headers RELATIVE ${_wine_crt} ${_wine_crt}/*)
  list(REMOVE_ITEM _headers unistd.h dirent.h sys/unistd.h)
  foreach(_header IN LISTS _headers)
    get_filename_component(_folder ${_prefix}/crt/${_header} DIRECTORY)
    file(MAKE_DIRECTORY ${_folder})
    file(CREATE_LINK ${_wine_crt}/${_header} ${_prefix}/crt/${_header} SYMBOLIC)
  endforeach()
endif()

# Import libraries. What the start-up library defines itself is left out, so
# that no module takes it from a DLL.
set(_wine_dlls /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
set(_own_names atexit _onexit at_quick_exit)
foreach(_dll vcruntime140 ucrtbase kernel32 ws2_32 winmm psapi advapi32 user32 shell32 ole32 mswsock iphlpapi crypt32)
  if(EXISTS ${_prefix}/lib/${_dll}.lib)
    continue()
  endif()
  if(NOT EXISTS ${_wine_dlls}/${_dll}.dll)
    message(FATAL_ERROR "windows-msvc: Wine's ${_dll}.dll (${_wine_dlls}) not found: install Debian's wine64")
  endif()
  execute_process(COMMAND ${HANDCAST_LLVM_READOBJ} --coff-exports ${_wine_dlls}/${_dll}.dll
    OUTPUT_VARIABLE _exports RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "windows-msvc: could not read the exports of ${_wine_dlls}/${_dll}.dll")
  endif()
  string(REGEX MATCHALL "\n  Name: [^\n]+" _names "${_exports}")
  set(_def "LIBRARY ${_dll}.dll\nEXPORTS\n")
  foreach(_name IN LISTS _names)
    string(REPLACE "\n  Name: " "" _name "${_name}")
    if(NOT _name IN_LIST _own_names)
      string(APPEND _def "  ${_name}\n")
    endif()
  endforeach()
  file(WRITE ${_prefix}/lib/${_dll}.def "${_def}")
  execute_process(COMMAND ${HANDCAST_LLVM_DLLTOOL} -m i386:x86-64 -D ${_dll}.dll
    -d ${_prefix}/lib/${_dll}.def -l ${_prefix}/lib/${_dll}.lib RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "windows-msvc: llvm-dlltool could not make ${_dll}.lib: ${_error}")
  endif()
endforeach()

# The start-up library, rebuilt when one of its sources changes.
file(GLOB _start_sources ${PROJECT_SOURCE_DIR}/msvc-abi/runtime/*.c ${PROJECT_SOURCE_DIR}/msvc-abi/runtime/*.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_start_sources})
set(_start_lib ${_prefix}/lib/handcast_msvc_start.lib)
set(_stale FALSE)
foreach(_source IN LISTS _start_sources)
  if(NOT EXISTS ${_start_lib} OR ${_source} IS_NEWER_THAN ${_start_lib})
    set(_stale TRUE)
  endif()
endforeach()
if(_stale)
  message(STATUS "windows-msvc: building the start-up library")
  separate_arguments(_flags WINDOWS_COMMAND "${CMAKE_C_FLAGS_INIT} /O2 /MD /W4 /WX /GS-")
  set(_objects)
  file(MAKE_DIRECTORY ${_prefix}/start-obj)
  foreach(_source IN LISTS _start_sources)
    get_filename_component(_name ${_source} NAME_WE)
    set(_object ${_prefix}/start-obj/${_name}.obj)
    set(_language_flags)
    if(_source MATCHES "\\.cpp$")
      separate_arguments(_language_flags WINDOWS_COMMAND "/std:c++17 /EHsc /GR")
    endif()
    execute_process(COMMAND ${HANDCAST_CLANG_CL} --target=x86_64-pc-windows-msvc ${_flags} ${_language_flags}
      /c /Fo${_object} -- ${_source} RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "windows-msvc: the start-up library does not compile:\n${_output}")
    endif()
    list(APPEND _objects ${_object})
  endforeach()
  execute_process(COMMAND ${HANDCAST_LLVM_LIB} /out:${_start_lib} ${_objects}
    RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "windows-msvc: llvm-lib could not make the start-up library: ${_error}")
  endif()
endif()

# libc++.
if(NOT EXISTS ${_prefix}/lib/libc++.lib OR NOT EXISTS ${_prefix}/include/c++/v1/__config_site)
  set(_llvm ${CMAKE_BINARY_DIR}/third_party/llvm-src)
  handcast_fetch_debian_source(llvm-toolchain-14 ${_llvm} runtimes/CMakeLists.txt
    "the Microsoft-ABI build compiles libc++ from"
    FOLDERS runtimes libcxx libcxxabi cmake llvm/cmake llvm/utils/llvm-lit)
  set(_libcxx_build ${CMAKE_BINARY_DIR}/third_party/libcxx-build)
  message(STATUS "windows-msvc: building libc++ into ${_prefix}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -G Ninja -S ${_llvm}/runtimes -B ${_libcxx_build}
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DHANDCAST_MSVC_PREFIX=${_prefix}
      -DHANDCAST_MSVC_BUILDING_LIBCXX=ON
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=${_prefix}
      -DLLVM_ENABLE_RUNTIMES=libcxx
      -DLIBCXX_CXX_ABI=vcruntime
      -DLIBCXX_ENABLE_SHARED=OFF
      -DLIBCXX_ENABLE_STATIC=ON
      -DLIBCXX_ENABLE_FILESYSTEM=OFF
      -DLIBCXX_ENABLE_EXPERIMENTAL_LIBRARY=OFF
      -DLIBCXX_INCLUDE_TESTS=OFF
      -DLIBCXX_INCLUDE_BENCHMARKS=OFF
      -DLIBCXX_INCLUDE_DOCS=OFF
      -DLLVM_INCLUDE_TESTS=OFF
      -DLLVM_INCLUDE_DOCS=OFF
    RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(_result EQUAL 0)
    include(ProcessorCount)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${_libcxx_build} --target install-cxx -j 4
      RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  endif()
  if(NOT _result EQUAL 0 OR NOT EXISTS ${_prefix}/lib/libc++.lib)
    message(FATAL_ERROR "windows-msvc: libc++ did not build (${_libcxx_build}):\n${_output}")
  endif()
endif()
