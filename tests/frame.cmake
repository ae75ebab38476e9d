handcast_test(NAME frame_decoder_test
  SOURCES frame_decoder_test.cpp
  LIBS handcast_frame)
if(MINGW)
  # The default stack of a host executable built by MSVC, smaller than
  # mingw-w64's; threads started without a size get it.
  target_link_options(frame_decoder_test PRIVATE -Wl,--stack,1048576)
endif()
handcast_test(NAME v4_joint_names_test
  SOURCES v4_joint_names_test.cpp
  LIBS handcast_frame)
handcast_test(NAME frame_decoder_v4_test
  SOURCES frame_decoder_v4_test.cpp
  LIBS handcast_frame handcast_scene)

handcast_test(NAME fast_frame_decoder_test
  SOURCES fast_frame_decoder_test.cpp lz4_test_data.cpp
  LIBS handcast_frame handcast_scene handcast_platform
  DEPENDS lz4_test_data)
if(MINGW)
  # As for frame_decoder_test: the deep-nesting case runs on a thread of the
  # host's default stack.
  target_link_options(fast_frame_decoder_test PRIVATE -Wl,--stack,1048576)
endif()

handcast_test(NAME long_numbers_test
  SOURCES long_numbers_test.cpp
  LIBS handcast_frame)
