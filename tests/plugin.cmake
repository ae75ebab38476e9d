handcast_test(NAME glove_device_test
  SOURCES glove_device_test.cpp
  LIBS handcast_core)

handcast_test(NAME collection_loop_test
  SOURCES collection_loop_test.cpp
  LIBS handcast_core)

handcast_test(NAME glove_device_factory_test
  SOURCES glove_device_factory_test.cpp
  LIBS handcast_core)

handcast_test(NAME stream_status_test
  SOURCES stream_status_test.cpp
  LIBS handcast_core)
