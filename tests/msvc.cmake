# The Microsoft-ABI build's own checks: its start-up library inside a DLL
# loaded at run time, and what the shipped DLLs import.
if(NOT HANDCAST_MSVC_PREFIX)
  return()
endif()

add_library(runtime_fixture SHARED fixtures/runtime_fixture.cpp)
set_target_properties(runtime_fixture PROPERTIES PREFIX "")
target_link_libraries(runtime_fixture PRIVATE analogsystem)
handcast_warnings(runtime_fixture)
handcast_test(NAME runtime_test
  SOURCES runtime_test.cpp
  LIBS analogsystem handcast_platform
  DEPENDS runtime_fixture
  HOSTS_PLUGIN)

# The very files the end-to-end test loads: the plug-in may import only the
# host's executable, the system DLLs it calls (WINMM for the collection
# loop's timer resolution) and the C run-time; lz4.dll only system and CRT
# DLLs. No import from the host may carry a std:: type.
set(_crt "vcruntime140.dll;ucrtbase.dll;api-ms-win-crt-*")
add_test(NAME plugin_imports_test
  COMMAND ${CMAKE_COMMAND} -DREADOBJ=${HANDCAST_LLVM_READOBJ} -DFILE=$<TARGET_FILE:Handcast>
    "-DALLOWED=handcast-host.exe;kernel32.dll;ws2_32.dll;winmm.dll;${_crt}"
    -DNO_STD_FROM=handcast-host.exe
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_imports.cmake)
add_test(NAME lz4_imports_test
  COMMAND ${CMAKE_COMMAND} -DREADOBJ=${HANDCAST_LLVM_READOBJ} -DFILE=$<TARGET_FILE:lz4>
    "-DALLOWED=kernel32.dll;${_crt}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_imports.cmake)
# The check itself: the plug-in against a list without Winsock must fail
# and name the DLL.
add_test(NAME imports_check_names_a_forbidden_dll
  COMMAND ${CMAKE_COMMAND} -DREADOBJ=${HANDCAST_LLVM_READOBJ} -DFILE=$<TARGET_FILE:Handcast>
    "-DALLOWED=handcast-host.exe;kernel32.dll;winmm.dll;${_crt}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_imports.cmake)
set_tests_properties(imports_check_names_a_forbidden_dll PROPERTIES
  PASS_REGULAR_EXPRESSION "Handcast.dll imports ws2_32.dll, which it may not")
