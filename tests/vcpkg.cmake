# The check that vcpkg.json and the Visual Studio build's package list agree
# (cmake/check-vcpkg-manifest.cmake, run by scripts/test-all.sh), on the
# repository's manifest and on manifests that each differ in one way. It is
# CMake alone, so the Wine builds leave it to the native ones.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME vcpkg_manifest_check_test
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/vcpkg_manifest_check_test
            -P ${CMAKE_CURRENT_SOURCE_DIR}/vcpkg_manifest_check_test.cmake)
endif()
