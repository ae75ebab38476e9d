# cmake/check-vcpkg-manifest.cmake, the check that vcpkg.json and the Visual
# Studio build's package list agree: it passes on the repository's own
# manifest and fails, naming the difference, on manifests that each differ in
# one way from the list.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P tests/vcpkg_manifest_check_test.cmake
cmake_minimum_required(VERSION 3.25)

set(checker ${SOURCE_DIR}/cmake/check-vcpkg-manifest.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})

# Each case: a manifest, whether the check passes, a text its output holds.
set(cases repository lacks extra twice nameless empty not_a_manifest not_json)
set(repository_file ${SOURCE_DIR}/vcpkg.json)
set(repository_passes TRUE)
set(repository_says "vcpkg: vcpkg.json names the 5 ports of the Visual Studio build")
set(lacks_json [=[{"dependencies": ["nlohmann-json", "lz4", "gtest", {"name": "cpp-httplib"}]}]=])
set(lacks_says "vcpkg.json: lacks simdjson, which the Visual Studio build finds")
set(extra_json [=[{"dependencies": ["nlohmann-json", "lz4", "simdjson", "gtest", "cpp-httplib",
  {"name": "benchmark", "platform": "windows"}]}]=])
set(extra_says "vcpkg.json: names benchmark, which the Visual Studio build does not find")
set(twice_json [=[{"dependencies": ["nlohmann-json", "lz4", "simdjson", "gtest", "cpp-httplib", "lz4"]}]=])
set(twice_says "vcpkg.json: names lz4 twice")
set(nameless_json [=[{"dependencies": ["nlohmann-json", "lz4", "simdjson", "gtest", "cpp-httplib",
  {"default-features": false}]}]=])
set(nameless_says "vcpkg.json: dependency 5 has no port name")
set(empty_json [=[{"dependencies": []}]=])
set(empty_says "vcpkg.json: lacks nlohmann-json")
set(not_a_manifest_json [=[{"name": "handcast"}]=])
set(not_a_manifest_says "is not a vcpkg manifest with a \"dependencies\" list")
set(not_json_json "nlohmann-json lz4 simdjson gtest cpp-httplib")
set(not_json_says "is not a vcpkg manifest")

set(failures "")
foreach(case IN LISTS cases)
  if(DEFINED ${case}_file)
    set(manifest ${${case}_file})
  else()
    set(manifest ${WORK_DIR}/${case}.json)
    file(WRITE ${manifest} "${${case}_json}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -P ${checker}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(status EQUAL 0)
    set(passed TRUE)
  else()
    set(passed FALSE)
  endif()
  set(expected_pass FALSE)
  if(${case}_passes)
    set(expected_pass TRUE)
  endif()
  # CMake wraps the text of an error; compare with the line breaks undone.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  string(FIND "${flat}" "${${case}_says}" found)
  if(NOT passed STREQUAL expected_pass OR found EQUAL -1)
    list(APPEND failures "${case}: passed ${passed} (expected ${expected_pass}), output:\n${output}")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH cases count)
message(STATUS "check-vcpkg-manifest: ${count} manifests judged as expected")
