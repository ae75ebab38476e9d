handcast_test(NAME analogsystem_test
  SOURCES property_set_test.cpp analog_frame_test.cpp plugin_device_base_test.cpp
          simple_device_manager_test.cpp
  LIBS analogsystem)
