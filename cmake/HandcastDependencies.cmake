# Third-party libraries, all from Debian's packages.
#
# handcast::json   nlohmann json 3.11 (header-only, both builds)
# handcast::liblz4 liblz4: Debian's shared library on Linux; for Windows the
#                  library compiled with mingw-w64 from Debian's lz4 sources
#                  (see lz4/CMakeLists.txt).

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
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(handcast_json INTERFACE)
  target_link_libraries(handcast_json INTERFACE nlohmann_json::nlohmann_json)
endif()
add_library(handcast::json ALIAS handcast_json)
