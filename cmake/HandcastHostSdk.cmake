# handcast_host_sdk: the host classes from the host's own SDK instead of our
# stand-in analogsystem: the SDK's header folder and its import library of
# the host's exports. The plug-in built this way is the one the host loads;
# nothing here plays the host, so the tests, tools, benchmarks and fuzzers
# (which need our stand-in) are left out.

if(NOT IS_DIRECTORY "${HANDCAST_HOST_SDK_INCLUDE}")
  message(FATAL_ERROR "HANDCAST_HOST_SDK_INCLUDE must name the folder of the host SDK's headers "
                      "(it is \"${HANDCAST_HOST_SDK_INCLUDE}\")")
endif()
if(NOT EXISTS "${HANDCAST_HOST_SDK_LIBRARY}" OR IS_DIRECTORY "${HANDCAST_HOST_SDK_LIBRARY}")
  message(FATAL_ERROR "HANDCAST_HOST_SDK_LIBRARY must name the host SDK's import library "
                      "(it is \"${HANDCAST_HOST_SDK_LIBRARY}\")")
endif()
foreach(_option HANDCAST_BUILD_TESTS HANDCAST_BUILD_TOOLS HANDCAST_BUILD_BENCHMARKS HANDCAST_BUILD_FUZZERS)
  if(${_option})
    message(STATUS "Building against the host's SDK: ${_option} is off (it plays the host with our stand-in)")
    set(${_option} OFF CACHE BOOL "" FORCE)
  endif()
endforeach()

add_library(handcast_host_sdk INTERFACE)
target_include_directories(handcast_host_sdk SYSTEM INTERFACE "${HANDCAST_HOST_SDK_INCLUDE}")
target_link_libraries(handcast_host_sdk INTERFACE "${HANDCAST_HOST_SDK_LIBRARY}")
target_compile_definitions(handcast_host_sdk INTERFACE HANDCAST_HOST_SDK)
