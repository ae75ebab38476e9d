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
