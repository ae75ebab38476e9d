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

# handcast::libpcap, for handcast-stream's capture files: Debian's libpcap-dev
# on Linux. The Windows desk tools (mingw-w64) build Debian's libpcap source
# package with its own CMake project as a static library of the "null"
# capture type: no capture driver (Npcap) is needed or used, since the tool
# records from its own socket and libpcap only writes and reads the files.
# libpcap's build generates its filter grammar with flex and bison. Other
# Windows builds go without libpcap (tools/stream/capture_none.cpp).
if(MINGW)
  set(_pcap_source ${CMAKE_BINARY_DIR}/third_party/libpcap-src)
  set(_pcap_build ${CMAKE_BINARY_DIR}/third_party/libpcap-build)
  handcast_fetch_debian_source(libpcap ${_pcap_source} sf-pcapng.c
    "the Windows desk tools compile libpcap from")
  include(ExternalProject)
  # Upstream's MinGW branch needs BUILD_SHARED_LIBS on to configure at all;
  # only the static target is built.
  ExternalProject_Add(handcast_libpcap_build
    SOURCE_DIR ${_pcap_source}
    BINARY_DIR ${_pcap_build}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DCMAKE_BUILD_TYPE=Release
      -DBUILD_SHARED_LIBS=ON
      -DPCAP_TYPE=null
      -DENABLE_REMOTE=OFF
      -DDISABLE_DPDK=ON -DDISABLE_RDMA=ON -DDISABLE_DBUS=ON -DDISABLE_BLUETOOTH=ON
      -DDISABLE_NETMAP=ON -DDISABLE_DAG=ON -DDISABLE_SEPTEL=ON -DDISABLE_SNF=ON -DDISABLE_TC=ON
      -DDISABLE_AIRPCAP=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${_pcap_build} --target pcap_static
    BUILD_BYPRODUCTS ${_pcap_build}/libpcap.a
    INSTALL_COMMAND ""
    UPDATE_COMMAND ""
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)
  add_library(handcast_libpcap STATIC IMPORTED GLOBAL)
  set_target_properties(handcast_libpcap PROPERTIES
    IMPORTED_LOCATION ${_pcap_build}/libpcap.a
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_pcap_source}
    INTERFACE_INCLUDE_DIRECTORIES ${_pcap_source}
    INTERFACE_LINK_LIBRARIES ws2_32)
  add_dependencies(handcast_libpcap handcast_libpcap_build)
  add_library(handcast::libpcap ALIAS handcast_libpcap)
elseif(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)
  add_library(handcast_libpcap INTERFACE)
  target_link_libraries(handcast_libpcap INTERFACE PkgConfig::PCAP)
  add_library(handcast::libpcap ALIAS handcast_libpcap)
endif()
