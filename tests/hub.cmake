handcast_test(NAME glove_hub_test
  SOURCES glove_hub_test.cpp
  LIBS handcast_core handcast_scene
  DEPENDS lz4 lz4_test_data)

handcast_test(NAME datagram_pipeline_test
  SOURCES datagram_pipeline_test.cpp
  LIBS handcast_core handcast_scene
  DEPENDS lz4 lz4_test_data)

# The built plug-in library, loaded like the host loads it. It binds the
# fixed port, so its cases never run beside another that does.
handcast_test(NAME plugin_library_test
  SOURCES plugin_library_test.cpp
  LIBS analogsystem handcast_frame handcast_pose handcast_scene handcast_platform handcast_plugin_host
  DEPENDS Handcast lz4 lz4_test_data
  RESOURCE_LOCK port14043
  HOSTS_PLUGIN)

handcast_test(NAME newest_first_test
  SOURCES newest_first_test.cpp
  LIBS handcast_hub)

handcast_test(NAME stream_quality_test
  SOURCES stream_quality_test.cpp
  LIBS handcast_hub)

handcast_test(NAME hand_timeline_test
  SOURCES hand_timeline_test.cpp
  LIBS handcast_hub)
