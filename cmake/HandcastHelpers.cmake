# Shared build settings: the warning list, sanitizer flags, and the one helper
# that every test target goes through.

set(HANDCAST_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2)
if(MSVC)
  # Microsoft's compiler: its level 4, standard conformance, sources read as
  # UTF-8 (the presets pass the same, with /EHsc).
  set(HANDCAST_WARNINGS /W4 /permissive- /utf-8)
  if(HANDCAST_MSVC_PREFIX)
    # The Microsoft-ABI build here holds our code to no warnings at all.
    list(APPEND HANDCAST_WARNINGS /WX)
  endif()
endif()

if(HANDCAST_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(HANDCAST_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT HANDCAST_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HANDCAST_SANITIZE must be empty, address or thread")
endif()

if(HANDCAST_BUILD_FUZZERS)
  # Every library of a fuzz build carries coverage and ASan+UBSan, so that the
  # fuzzer is guided by, and checks, the code under test and not only its
  # harness; the fuzzer targets add the driver (fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(MINGW)
  # Each DLL and EXE carries its own copy of the GCC runtime so that it stands
  # alone on a machine without mingw-w64. Consequence: nothing that allocates in
  # one module may be freed by the C++ runtime of another, which is why the
  # host stand-in's exported interface passes plain C types only.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# handcast_warnings(target): the project's warning flags on one of our targets.
function(handcast_warnings target)
  # Not for the resource compiler, which a target with a version resource has.
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${HANDCAST_WARNINGS}>")
endfunction()

# The Wine prefix of a cross build: ${CMAKE_BINARY_DIR}/wineprefix, this build
# tree's own, so that tests neither touch the user's own Wine set-up nor share
# one with another build. ctest's fixture "wine_prefix" makes it before the
# first Wine test starts (tests that start together in a prefix that does not
# exist yet race to create it) and starts the one wineserver that every Wine
# test of the run uses: a server Wine starts by itself leaves 3 s after its
# last program, and a test starting just then dies or hangs on it. The
# fixture runs inside ctest, so the server is in the tests' network namespace,
# where Wine creates their sockets. Its cleanup ends the server, also after
# failed tests (scripts/wine-prefix.sh).
set(HANDCAST_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# handcast_wine_test(test): a test that runs under Wine waits for the prefix
# and its server and runs in it.
function(handcast_wine_test test)
  if(NOT TEST handcast_wine_prefix)
    add_test(NAME handcast_wine_prefix
      COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh --serve ${HANDCAST_WINEPREFIX})
    set_tests_properties(handcast_wine_prefix PROPERTIES
      FIXTURES_SETUP wine_prefix TIMEOUT 120)
    add_test(NAME handcast_wine_server_stop
      COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh --stop ${HANDCAST_WINEPREFIX})
    set_tests_properties(handcast_wine_server_stop PROPERTIES
      FIXTURES_CLEANUP wine_prefix TIMEOUT 30)
  endif()
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "WINEDEBUG=-all" "WINEPREFIX=${HANDCAST_WINEPREFIX}")
endfunction()

# handcast_hosts_plugin(target [shared library ...]): `target`, an executable,
# loads the built plug-in. In the Microsoft-ABI build the plug-in imports the
# host classes from handcast-host.exe, which the loader finds by that name, so
# `target` is built as bin/<target>/handcast-host.exe (it exports the classes
# as the host does), with the given shared libraries copied beside it and the
# fixture files of bin/lz4_data reached through a link. Elsewhere nothing
# changes.
function(handcast_hosts_plugin target)
  if(NOT HANDCAST_MSVC_PREFIX)
    return()
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME handcast-host
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${target}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${target})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ../lz4_data ${CMAKE_BINARY_DIR}/bin/${target}/lz4_data
    VERBATIM)
  foreach(_dependency IN LISTS ARGN)
    get_target_property(_type ${_dependency} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY")
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${_dependency}> ${CMAKE_BINARY_DIR}/bin/${target}
        VERBATIM)
    endif()
  endforeach()
endfunction()

# A Wine suite's TIMEOUT unless it names its own: enough for a suite that
# takes less than 10 s on 2 cores, with room for Wine's start-up on a loaded
# machine: 30 s was not (util_test, whose cases take 2 ms, ran out of it in
# one of five fresh 2-core runs made side by side). A hung suite then fails
# in a minute and a half, named, instead of holding the run.
set(HANDCAST_WINE_TIMEOUT 90)

# handcast_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...]
#               [DEPENDS ...] [HOSTS_PLUGIN] [WINE_TIMEOUT seconds])
# Natively every GoogleTest case becomes its own ctest entry; when the build is
# cross-compiled each suite is one entry run through the emulator (Wine),
# because discovering cases would start Wine once per case at build time.
# HOSTS_PLUGIN: the suite loads the built plug-in (handcast_hosts_plugin
# below, with the shared libraries it DEPENDS on). WINE_TIMEOUT: the suite's
# TIMEOUT under Wine, for one that takes more than 10 s (three times its
# slowest measured time, at most 180).
function(handcast_test)
  cmake_parse_arguments(T "HOSTS_PLUGIN" "NAME;WINE_TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;DEPENDS" ${ARGN})
  if(NOT T_WINE_TIMEOUT)
    set(T_WINE_TIMEOUT ${HANDCAST_WINE_TIMEOUT})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_HOSTS_PLUGIN)
    handcast_hosts_plugin(${T_NAME} ${T_DEPENDS})
  endif()
  handcast_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      TIMEOUT ${T_WINE_TIMEOUT})
    handcast_wine_test(${T_NAME})
    if(T_LABELS)
      set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_RESOURCE_LOCK)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
  else()
    include(GoogleTest)
    set(props TIMEOUT 300)
    if(T_LABELS)
      list(APPEND props LABELS "${T_LABELS}")
    endif()
    if(T_RESOURCE_LOCK)
      list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    gtest_discover_tests(${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# handcast_fetch_debian_source(<package> <folder> <marker> <need> [FOLDERS ...])
# Makes sure <folder> holds the unpacked Debian source package <package>, for
# the builds whose toolchain Debian ships no library for. It is fetched once,
# at configure time, with apt's source download through a private apt
# configuration made from this machine's (cmake/fetch-debian-source.sh); the
# file <marker>, relative to <folder>, shows that it is there. <need> ends the
# error's sentence "... source package, which <need>". FOLDERS, paths in the
# upstream tree, unpack only those (for a large package of which the build
# needs a part).
function(handcast_fetch_debian_source package folder marker need)
  cmake_parse_arguments(F "" "" "FOLDERS" ${ARGN})
  if(EXISTS ${folder}/${marker})
    return()
  endif()
  message(STATUS "Fetching Debian's ${package} source package into ${folder}")
  execute_process(
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/fetch-debian-source.sh ${package} ${folder} ${F_FOLDERS}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT EXISTS ${folder}/${marker})
    message(FATAL_ERROR
      "Could not fetch Debian's ${package} source package, which ${need} "
      "(apt-get source through a private configuration made from this "
      "machine's apt sources; it needs the package mirror).\n${output}")
  endif()
endfunction()
