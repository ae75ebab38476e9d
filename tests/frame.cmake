handcast_test(NAME frame_decoder_test
  SOURCES frame_decoder_test.cpp
  LIBS handcast_frame)
if(MINGW)
  # The default stack of a host executable built by MSVC, smaller than
  # mingw-w64's; threads started without a size get it.
  target_link_options(frame_decoder_test PRIVATE -Wl,--stack,1048576)
endif()
