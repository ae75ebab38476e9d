handcast_test(NAME finger_rotation_test
  SOURCES finger_rotation_test.cpp
  LIBS handcast_pose)
