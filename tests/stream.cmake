# Stream reception: the UDP receiver.
#
# One case of udp_receiver_test binds the stream's fixed port. Under Wine the
# suite is a single ctest entry, so the whole entry takes the port lock;
# natively each case is its own entry, and only that case takes it, through a
# file that ctest reads after the discovered cases have been added.
if(CMAKE_CROSSCOMPILING)
  handcast_test(NAME udp_receiver_test
    SOURCES udp_receiver_test.cpp
    LIBS handcast_stream
    RESOURCE_LOCK port14043)
else()
  handcast_test(NAME udp_receiver_test
    SOURCES udp_receiver_test.cpp
    LIBS handcast_stream)
  set(_udp_receiver_locks ${CMAKE_CURRENT_BINARY_DIR}/udp_receiver_test_locks.cmake)
  file(WRITE ${_udp_receiver_locks}
    "set(_case UdpReceiverFixedPort.TakenStreamPortGivesBindMessageWith14043)\n"
    "list(FIND udp_receiver_test_TESTS \${_case} _found)\n"
    "if(NOT _found EQUAL -1)\n"
    "  set_tests_properties(\${_case} PROPERTIES RESOURCE_LOCK port14043)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_udp_receiver_locks})
endif()

# POSIX signals and the receive loop (the Windows build has no signals to
# send to a thread).
if(NOT WIN32)
  handcast_test(NAME udp_receiver_signal_test
    SOURCES udp_receiver_signal_test.cpp
    LIBS handcast_stream)
endif()
