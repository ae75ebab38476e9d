# Reliability: the built plug-in library under faults (fault_test) and under
# a flood of valid and hostile datagrams (flood_test), loaded in the test and
# in the host simulator (a child process). Both bind the stream's fixed port. The flood lasts HANDCAST_FLOOD_SECONDS when that is set in the
# environment, else 10 s natively and 5 s under a sanitizer or Wine, whose
# slower runs would otherwise stretch CI.

if(HANDCAST_SANITIZE OR CMAKE_CROSSCOMPILING)
  set(_flood_seconds 5)
else()
  set(_flood_seconds 10)
endif()

handcast_test(NAME fault_test
  SOURCES fault_test.cpp
  LIBS handcast_core handcast_scene handcast_plugin_host
  LABELS reliability
  DEPENDS Handcast lz4 lz4_missing_decompress
  RESOURCE_LOCK port14043
  HOSTS_PLUGIN)

# The datagram kinds are those of the fuzzers' seeds (fuzz/datagram_mix.cpp).
handcast_test(NAME flood_test
  SOURCES flood_test.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/datagram_mix.cpp
  LIBS analogsystem handcast_frame handcast_pose handcast_scene handcast_platform handcast_plugin_host
  LABELS reliability
  DEPENDS Handcast lz4
  RESOURCE_LOCK port14043
  HOSTS_PLUGIN
  WINE_TIMEOUT 45)
target_compile_definitions(flood_test PRIVATE HANDCAST_FLOOD_DEFAULT_SECONDS=${_flood_seconds})
if(TARGET handcast-host)
  add_dependencies(flood_test handcast-host)
  # In the Microsoft-ABI build this suite lives in a folder of its own, as
  # handcast-host.exe (HOSTS_PLUGIN), below the real one.
  if(HANDCAST_MSVC_PREFIX)
    set(_flood_host "../$<TARGET_FILE_NAME:handcast-host>")
  else()
    set(_flood_host "$<TARGET_FILE_NAME:handcast-host>")
  endif()
  target_compile_definitions(flood_test PRIVATE
    HANDCAST_HOST_FILE="${_flood_host}"
    HANDCAST_PLUGIN_FILE="$<TARGET_FILE_NAME:Handcast>")
endif()

# The host log under streams that used to flood it: a hub in this process,
# real datagrams through the real socket, the repeat clock sped up.
handcast_test(NAME log_flood_test
  SOURCES log_flood_test.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/datagram_mix.cpp
  LIBS handcast_core handcast_scene handcast_plugin_host
  LABELS reliability
  DEPENDS lz4)
