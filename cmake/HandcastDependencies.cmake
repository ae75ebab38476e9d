# Third-party libraries, from Debian's packages; the Visual Studio build on
# Windows takes the same libraries from vcpkg (cmake/HandcastVcpkgPackages.cmake).
#
# handcast::json   nlohmann json 3.11 (header-only, both builds)
# handcast::liblz4 liblz4: Debian's shared library on Linux; for Windows the
#                  library compiled with mingw-w64 from Debian's lz4 sources
#                  (see lz4/CMakeLists.txt).
# handcast::simdjson simdjson 3.0: Debian's shared library on Linux; for
#                  Windows with mingw-w64 the single-file build
#                  (singleheader/simdjson.cpp) of Debian's simdjson sources,
#                  fetched like lz4's and compiled into a static library;
#                  with Visual Studio vcpkg's; elsewhere the package found
#                  by find_package.

if(MSVC AND NOT CMAKE_CROSSCOMPILING)
  # Visual Studio on Windows: every package of the vcpkg list, found here at
  # once so that a missing one fails with one message; the look-ups below
  # and in the other folders then take what is already found.
  include(HandcastVcpkgPackages)
  handcast_find_vcpkg_packages()
endif()

if(CMAKE_CROSSCOMPILING)
  # The package's own config points at /usr/include, which would put glibc's
  # headers in front of mingw-w64's. Expose only the nlohmann folder instead.
  set(_json_dir ${CMAKE_BINARY_DIR}/third_party/json-include)
  file(MAKE_DIRECTORY ${_json_dir})
  if(NOT EXISTS ${_json_dir}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${_json_dir}/nlohmann SYMBOLIC)
  endif()
  add_library(handcast_json INTERFACE)
  target_include_directories(handcast_json SYSTEM INTERFACE ${_json_dir})
  if(HANDCAST_MSVC_PREFIX)
    # That build's libc++ has no <filesystem>, which nothing here needs.
    target_compile_definitions(handcast_json INTERFACE JSON_HAS_FILESYSTEM=0 JSON_HAS_EXPERIMENTAL_FILESYSTEM=0)
  endif()
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(handcast_json INTERFACE)
  target_link_libraries(handcast_json INTERFACE nlohmann_json::nlohmann_json)
endif()
add_library(handcast::json ALIAS handcast_json)

if(CMAKE_CROSSCOMPILING AND WIN32)
  set(_simdjson_source ${CMAKE_BINARY_DIR}/third_party/simdjson-src)
  handcast_fetch_debian_source(simdjson ${_simdjson_source} singleheader/simdjson.cpp
    "the Windows build compiles simdjson from")
  add_library(handcast_simdjson STATIC ${_simdjson_source}/singleheader/simdjson.cpp)
  target_include_directories(handcast_simdjson SYSTEM PUBLIC ${_simdjson_source}/singleheader)
elseif(MSVC AND NOT CMAKE_CROSSCOMPILING)
  # vcpkg's, found above with the version checked there: asking
  # find_package for 3.0 here would refuse any later 3.x (simdjson's version
  # file takes only its own minor release).
  add_library(handcast_simdjson INTERFACE)
  target_link_libraries(handcast_simdjson INTERFACE simdjson::simdjson)
else()
  find_package(simdjson 3.0 REQUIRED)
  add_library(handcast_simdjson INTERFACE)
  target_link_libraries(handcast_simdjson INTERFACE simdjson::simdjson)
endif()
add_library(handcast::simdjson ALIAS handcast_simdjson)
