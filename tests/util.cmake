handcast_test(NAME util_test
  SOURCES repeat_limiter_test.cpp utf8_cut_test.cpp control_escape_test.cpp wide_text_test.cpp
  LIBS handcast_util)
