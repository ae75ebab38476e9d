# Stream sender and scene
handcast_test(NAME synthetic_scene_test
  SOURCES synthetic_scene_test.cpp
  LIBS handcast_scene handcast::json)

# The sender runs as a child process of this test. In the Windows build the
# child would need a Wine of its own, so the end-to-end test runs on the
# native build only.
if(UNIX AND NOT CMAKE_CROSSCOMPILING)
  handcast_test(NAME stream_sender_test
    SOURCES stream_sender_test.cpp
    LIBS handcast_scene handcast_platform handcast::json
    DEPENDS handcast-stream)
  target_compile_definitions(stream_sender_test PRIVATE
    HANDCAST_STREAM_PATH="$<TARGET_FILE:handcast-stream>")
endif()

# Capture files: in process on the fixtures of tests/data/capture, and the
# sender's --capture and --replay as child processes, wherever the build has
# libpcap (Linux and the mingw-w64 desk tools).
if(TARGET handcast::libpcap)
  handcast_test(NAME capture_file_test
    SOURCES capture_file_test.cpp
    LIBS handcast_capture)
  target_compile_definitions(capture_file_test PRIVATE
    HANDCAST_CAPTURE_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/capture")
  handcast_test(NAME stream_capture_test
    SOURCES stream_capture_test.cpp
    LIBS handcast_capture
    DEPENDS handcast-stream)
  # tcpdump checks the written headers where the test runs natively.
  set(_tcpdump "")
  if(NOT CMAKE_CROSSCOMPILING)
    set(_tcpdump tcpdump)
  endif()
  target_compile_definitions(stream_capture_test PRIVATE
    HANDCAST_STREAM_FILE="$<TARGET_FILE_NAME:handcast-stream>"
    HANDCAST_TCPDUMP="${_tcpdump}"
    HANDCAST_CAPTURE_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/capture")
endif()

# The tools' reader of decimal option values, with the host simulator's
# options that go through it. On Linux the build makes a German locale (decimal
# comma) in the build tree with Debian's locales data, so that the test runs
# under one without touching the system's locales.
handcast_test(NAME number_text_test
  SOURCES number_text_test.cpp ${PROJECT_SOURCE_DIR}/tools/host_simulator/host_options.cpp)
if(UNIX AND NOT CMAKE_CROSSCOMPILING)
  find_program(HANDCAST_LOCALEDEF localedef)
  if(HANDCAST_LOCALEDEF AND EXISTS /usr/share/i18n/locales/de_DE)
    set(_locale_dir ${CMAKE_BINARY_DIR}/test-locales)
    add_custom_command(
      OUTPUT ${_locale_dir}/de_DE.UTF-8/LC_NUMERIC
      # localedef writes into an existing folder, which Ninja happens to make
      # for the output and Make does not.
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_locale_dir}/de_DE.UTF-8
      COMMAND ${HANDCAST_LOCALEDEF} -i de_DE -f UTF-8 ${_locale_dir}/de_DE.UTF-8
      COMMENT "Making the German locale for number_text_test"
      VERBATIM)
    add_custom_target(handcast_test_locale DEPENDS ${_locale_dir}/de_DE.UTF-8/LC_NUMERIC)
    add_dependencies(number_text_test handcast_test_locale)
    target_compile_definitions(number_text_test PRIVATE
      HANDCAST_TEST_LOCALE_DIR="${_locale_dir}")
  else()
    message(WARNING "localedef or Debian's locales data not found: number_text_test runs "
                    "without a German C locale (bash scripts/install-deps.sh installs it)")
  endif()
endif()

# Host simulator
# The simulator runs as a child process against a fake plug-in library
# (fixtures/fake_plugin.cpp), built once whole and once without each of its
# three entry points.
if(TARGET handcast-host)
  set(fake_plugins "")
  foreach(variant "" _no_version _no_enumerate _no_unload)
    add_library(fake_plugin${variant} SHARED fixtures/fake_plugin.cpp)
    target_link_libraries(fake_plugin${variant} PRIVATE analogsystem)
    set_target_properties(fake_plugin${variant} PROPERTIES PREFIX "")
    handcast_warnings(fake_plugin${variant})
    list(APPEND fake_plugins fake_plugin${variant})
  endforeach()
  target_compile_definitions(fake_plugin_no_version PRIVATE FAKE_PLUGIN_OMIT_VERSION)
  target_compile_definitions(fake_plugin_no_enumerate PRIVATE FAKE_PLUGIN_OMIT_ENUMERATE)
  target_compile_definitions(fake_plugin_no_unload PRIVATE FAKE_PLUGIN_OMIT_UNLOAD)

  handcast_test(NAME host_simulator_test
    SOURCES host_simulator_test.cpp
    LIBS handcast_platform handcast_hand_view
    DEPENDS handcast-host ${fake_plugins}
    WINE_TIMEOUT 75)
  target_compile_definitions(host_simulator_test PRIVATE
    HANDCAST_HOST_FILE="$<TARGET_FILE_NAME:handcast-host>"
    FAKE_PLUGIN_FILE="$<TARGET_FILE_NAME:fake_plugin>"
    FAKE_PLUGIN_NO_VERSION_FILE="$<TARGET_FILE_NAME:fake_plugin_no_version>"
    FAKE_PLUGIN_NO_ENUMERATE_FILE="$<TARGET_FILE_NAME:fake_plugin_no_enumerate>"
    FAKE_PLUGIN_NO_UNLOAD_FILE="$<TARGET_FILE_NAME:fake_plugin_no_unload>")
endif()

# The whole chain on a desk: the sender, the host simulator and the built
# plug-in, all as the user runs them, over port 14043.
if(TARGET handcast-host AND TARGET handcast-stream)
  handcast_test(NAME end_to_end_test
    SOURCES end_to_end_test.cpp
    LIBS handcast_frame handcast_pose handcast_scene handcast_platform
    DEPENDS handcast-host handcast-stream Handcast lz4
    RESOURCE_LOCK port14043
    WINE_TIMEOUT 60)
  target_compile_definitions(end_to_end_test PRIVATE
    HANDCAST_HOST_FILE="$<TARGET_FILE_NAME:handcast-host>"
    HANDCAST_STREAM_FILE="$<TARGET_FILE_NAME:handcast-stream>"
    HANDCAST_PLUGIN_FILE="$<TARGET_FILE_NAME:Handcast>")
endif()

# The hand view's HTTP server and page, in process over loopback; its
# skeleton against real Rokoko Studio frames (tests/data/studio, copied
# byte for byte into bin/studio_data beside the test).
if(TARGET handcast_hand_view)
  # connection_flood: idle sockets that reconnect, from a process of their own.
  add_executable(connection_flood fixtures/connection_flood.cpp)
  target_include_directories(connection_flood PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(connection_flood PRIVATE handcast_platform)
  handcast_warnings(connection_flood)
  handcast_test(NAME web_view_test
    SOURCES web_view_test.cpp ${PROJECT_SOURCE_DIR}/tools/host_simulator/host_options.cpp
    LIBS handcast_hand_view handcast_platform
    DEPENDS connection_flood
    WINE_TIMEOUT 80)
  target_compile_definitions(web_view_test PRIVATE
    CONNECTION_FLOOD_FILE="$<TARGET_FILE_NAME:connection_flood>")
  file(GLOB _studio_frames ${CMAKE_CURRENT_SOURCE_DIR}/data/studio/*.json)
  foreach(_frame IN LISTS _studio_frames)
    get_filename_component(_name ${_frame} NAME)
    configure_file(${_frame} ${CMAKE_BINARY_DIR}/bin/studio_data/${_name} COPYONLY)
  endforeach()
  handcast_test(NAME hand_skeleton_test
    SOURCES hand_skeleton_test.cpp
    LIBS handcast_hand_view handcast_frame handcast_pose handcast_scene handcast_platform handcast::json)
  handcast_test(NAME stream_status_reading_test
    SOURCES stream_status_reading_test.cpp
    LIBS handcast_hand_view)
endif()

# The hand view in a real browser (headless chromium) while the sender plays
# real Studio hands: hand_view_browser_test.sh, with hand_view_check for the
# frame and the comparisons. The Windows tools run under Wine, chromium natively.
# Not under the sanitizers: the browser's share of the run would dominate.
if(TARGET handcast-host AND TARGET handcast-stream AND NOT HANDCAST_SANITIZE)
  add_executable(hand_view_check hand_view_check.cpp)
  target_include_directories(hand_view_check PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(hand_view_check PRIVATE handcast_hand_view handcast_scene handcast::json)
  handcast_warnings(hand_view_check)
  find_program(HANDCAST_CHROMIUM chromium)
  if(HANDCAST_CHROMIUM)
    set(_launcher "")
    if(CMAKE_CROSSCOMPILING)
      set(_launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    add_test(NAME hand_view_browser_test
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/hand_view_browser_test.sh
        ${CMAKE_BINARY_DIR}/hand-view-screenshots
        $<TARGET_FILE:handcast-host> $<TARGET_FILE:handcast-stream> $<TARGET_FILE:Handcast>
        $<TARGET_FILE:hand_view_check> ${HANDCAST_CHROMIUM} ${CMAKE_BINARY_DIR}/bin/studio_data
        "${_launcher}"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(hand_view_browser_test PROPERTIES
      RESOURCE_LOCK port14043 TIMEOUT 300 ENVIRONMENT "WINEDEBUG=-all")
    if(CMAKE_CROSSCOMPILING)
      # Three times its slowest run under Wine (57 s with the pages of the
      # set-up faults, in a ctest -j 4 run of the windows suite).
      set_tests_properties(hand_view_browser_test PROPERTIES TIMEOUT 180)
      handcast_wine_test(hand_view_browser_test)
    endif()
  else()
    message(WARNING "chromium not found: the hand view's browser test is left out "
                    "(bash scripts/install-deps.sh installs it)")
  endif()
endif()

# The host's start sequence, shared by the host simulator, the suites that
# drive the built plug-in and handcast-measure.
handcast_test(NAME host_start_test
  SOURCES host_start_test.cpp
  LIBS handcast_plugin_host analogsystem)

# The package check on the desk tools' ZIP (cpack, into a folder of its own):
# it passes as staged and fails when a licence text of package/licences.json
# is taken out. The mingw-w64 build only, the one that ships the desk tools.
if(MINGW AND TARGET analogsystem AND NOT HANDCAST_MSVC_PREFIX)
  find_program(HANDCAST_PYTHON3 python3 REQUIRED)
  add_test(NAME package_check_test
    COMMAND ${HANDCAST_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/package_check_test.py ${CMAKE_BINARY_DIR})
  set_tests_properties(package_check_test PROPERTIES TIMEOUT 60 RESOURCE_LOCK cpack)
endif()

# The package check's guide rules, on any build that has Python: the desk
# tools' GUIDE.md must lead nowhere outside the ZIP.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME package_guide_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/package_guide_test.py)
  # The scripts' one option style (scripts/usage.sh): --help, unknown arguments refused.
  add_test(NAME script_options_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/script_options_test.py)
  # docs/architecture.md's lists of what is fixed against the FIXED: marks in the code.
  add_test(NAME fixed_marks_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/fixed_marks_test.py)
endif()
