add_library(platform_fixture SHARED fixtures/platform_fixture.cpp)
target_include_directories(platform_fixture PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(platform_fixture PROPERTIES PREFIX "")

handcast_test(NAME platform_test
  SOURCES platform_socket_test.cpp udp_sender_test.cpp platform_library_test.cpp platform_thread_test.cpp
    platform_wait_test.cpp
  LIBS handcast_platform
  DEPENDS platform_fixture)
