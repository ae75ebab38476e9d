# Fails when vcpkg.json, the manifest the Visual Studio build installs its
# libraries from, names other ports than the build's own list
# (cmake/HandcastVcpkgPackages.cmake): a port the build finds but the
# manifest lacks fails that build's configure on Windows, and a port only the
# manifest names is built there for nothing. Run by scripts/test-all.sh.
#
#   cmake [-DMANIFEST=FILE] [-DPACKAGES=FILE] -P cmake/check-vcpkg-manifest.cmake
#
# Prints one line per difference and closes with a "vcpkg: " line; the exit
# status is non-zero on any difference or when the manifest cannot be read.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED MANIFEST)
  get_filename_component(MANIFEST ${CMAKE_CURRENT_LIST_DIR}/../vcpkg.json ABSOLUTE)
endif()
if(NOT DEFINED PACKAGES)
  set(PACKAGES ${CMAKE_CURRENT_LIST_DIR}/HandcastVcpkgPackages.cmake)
endif()

include(${PACKAGES})

set(_listed "")
foreach(_entry IN LISTS HANDCAST_VCPKG_PACKAGES)
  handcast_vcpkg_entry("${_entry}" _port _package _version)
  list(APPEND _listed ${_port})
endforeach()

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "vcpkg: ${MANIFEST} does not exist")
endif()
file(READ "${MANIFEST}" _text)
string(JSON _type ERROR_VARIABLE _error TYPE "${_text}" dependencies)
if(_error OR NOT _type STREQUAL "ARRAY")
  message(FATAL_ERROR "vcpkg: ${MANIFEST} is not a vcpkg manifest with a \"dependencies\" list")
endif()

# A dependency is a port name or an object with the port's "name".
set(_named "")
set(_problems "")
string(JSON _count LENGTH "${_text}" dependencies)
if(_count GREATER 0)
  math(EXPR _last "${_count} - 1")
  foreach(_index RANGE ${_last})
    string(JSON _type TYPE "${_text}" dependencies ${_index})
    set(_name "")
    if(_type STREQUAL "STRING")
      string(JSON _name GET "${_text}" dependencies ${_index})
    elseif(_type STREQUAL "OBJECT")
      string(JSON _name ERROR_VARIABLE _error GET "${_text}" dependencies ${_index} name)
      if(_error)
        set(_name "")
      endif()
    endif()
    if(_name STREQUAL "")
      list(APPEND _problems "vcpkg.json: dependency ${_index} has no port name")
    elseif(_name IN_LIST _named)
      list(APPEND _problems "vcpkg.json: names ${_name} twice")
    else()
      list(APPEND _named ${_name})
    endif()
  endforeach()
endif()

foreach(_port IN LISTS _listed)
  if(NOT _port IN_LIST _named)
    list(APPEND _problems
      "vcpkg.json: lacks ${_port}, which the Visual Studio build finds (HANDCAST_VCPKG_PACKAGES)")
  endif()
endforeach()
foreach(_port IN LISTS _named)
  if(NOT _port IN_LIST _listed)
    list(APPEND _problems
      "vcpkg.json: names ${_port}, which the Visual Studio build does not find (HANDCAST_VCPKG_PACKAGES)")
  endif()
endforeach()

list(LENGTH _listed _listed_count)
list(LENGTH _problems _problem_count)
if(_problem_count GREATER 0)
  foreach(_problem IN LISTS _problems)
    message(NOTICE "${_problem}")
  endforeach()
  message(FATAL_ERROR "vcpkg: ${_problem_count} differences between ${MANIFEST} and "
                      "${PACKAGES}")
endif()
message(NOTICE "vcpkg: vcpkg.json names the ${_listed_count} ports of the Visual Studio build")
