handcast_test(NAME glove_hub_test
  SOURCES glove_hub_test.cpp
  LIBS handcast_core handcast_scene
  DEPENDS lz4 lz4_test_data)
