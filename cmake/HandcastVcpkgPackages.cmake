# The libraries of the Visual Studio build, which vcpkg installs from the
# manifest vcpkg.json at the root. This list is the build's own: the native
# Microsoft build finds exactly these packages, and scripts/test-all.sh fails
# when vcpkg.json names other ports than these (cmake/check-vcpkg-manifest.cmake).
#
# Each entry: the vcpkg port, the CMake package it installs, and the least
# version the build takes. The version is compared after the package is
# found, not asked of find_package: simdjson's version file accepts only its
# own minor release (3.0 takes no 3.12), and vcpkg's ports are newer than
# Debian's.
set(HANDCAST_VCPKG_PACKAGES
  "nlohmann-json nlohmann_json 3.11"
  "lz4 lz4"
  "simdjson simdjson 3.0"
  "gtest GTest"
  "cpp-httplib httplib")

# handcast_vcpkg_entry(ENTRY PORT PACKAGE VERSION): one entry's three fields,
# VERSION empty when the entry gives none.
function(handcast_vcpkg_entry entry port package version)
  separate_arguments(_fields UNIX_COMMAND "${entry}")
  list(LENGTH _fields _count)
  if(_count LESS 2 OR _count GREATER 3)
    message(FATAL_ERROR "HANDCAST_VCPKG_PACKAGES: \"${entry}\" is not \"PORT PACKAGE [VERSION]\"")
  endif()
  list(GET _fields 0 _port)
  list(GET _fields 1 _package)
  set(_version "")
  if(_count EQUAL 3)
    list(GET _fields 2 _version)
  endif()
  set(${port} ${_port} PARENT_SCOPE)
  set(${package} ${_package} PARENT_SCOPE)
  set(${version} ${_version} PARENT_SCOPE)
endfunction()

# Finds every package of the list, each in its CMake config mode (as vcpkg
# installs them), with one message that says how to get what is missing.
macro(handcast_find_vcpkg_packages)
  foreach(_entry IN LISTS HANDCAST_VCPKG_PACKAGES)
    handcast_vcpkg_entry("${_entry}" _vcpkg_port _vcpkg_package _vcpkg_version)
    find_package(${_vcpkg_package} CONFIG QUIET)
    set(_vcpkg_version_text "")
    if(_vcpkg_version)
      set(_vcpkg_version_text " ${_vcpkg_version} or later")
    endif()
    if(${_vcpkg_package}_FOUND AND _vcpkg_version AND DEFINED ${_vcpkg_package}_VERSION
       AND ${_vcpkg_package}_VERSION VERSION_LESS _vcpkg_version)
      message(FATAL_ERROR
        "The Visual Studio build needs vcpkg's ${_vcpkg_port}${_vcpkg_version_text}; the one "
        "found is ${${_vcpkg_package}_VERSION} (${${_vcpkg_package}_DIR}): update vcpkg "
        "and configure again.")
    endif()
    if(NOT ${_vcpkg_package}_FOUND)
      message(FATAL_ERROR
        "The Visual Studio build needs vcpkg's ${_vcpkg_port} (CMake package "
        "${_vcpkg_package}${_vcpkg_version_text}), which was not found. Configure with vcpkg's "
        "toolchain file, so that vcpkg installs the libraries of vcpkg.json:\n"
        "  cmake --preset vs2022-x64 -DCMAKE_TOOLCHAIN_FILE=%VCPKG_ROOT%\\scripts\\buildsystems\\vcpkg.cmake")
    endif()
  endforeach()
endmacro()
