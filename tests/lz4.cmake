# Our lz4 library and the decompressor that loads it.
#
# The frames of the lz4 command-line tool are made at build time on the build
# machine (the Linux tool, also for the Windows build) from tests/data, into
# bin/lz4_data, where the tests find them beside their executable.

find_program(HANDCAST_LZ4_TOOL lz4)
if(NOT HANDCAST_LZ4_TOOL)
  message(FATAL_ERROR "The lz4 command-line tool is missing: install Debian's lz4")
endif()

set(_lz4_data ${CMAKE_BINARY_DIR}/bin/lz4_data)
set(_lz4_payload ${CMAKE_CURRENT_SOURCE_DIR}/data/lz4_payload.json)
# name|input|tool options
set(_lz4_tool_frames
  "payload-content-size.lz4|payload.json|--content-size"
  "payload-no-content-size.lz4|payload.json|--no-content-size"
  "payload-block-checksums.lz4|payload.json|--content-size -B4 -BD -BX --no-frame-crc"
  "payload-x8-linked-blocks.lz4|payload-x8.json|--no-content-size -B4 -BD")
# payload-x8.json, the payload eight times over, gives a frame of several
# linked blocks.
configure_file(${_lz4_payload} ${_lz4_data}/payload.json COPYONLY)
file(READ ${_lz4_payload} _lz4_payload_text)
string(REPEAT "${_lz4_payload_text}" 8 _lz4_payload_text)
file(CONFIGURE OUTPUT ${_lz4_data}/payload-x8.json CONTENT "${_lz4_payload_text}" @ONLY)
set(_lz4_data_files)
foreach(_frame IN LISTS _lz4_tool_frames)
  string(REPLACE "|" ";" _fields "${_frame}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _input)
  list(GET _fields 2 _options)
  separate_arguments(_options UNIX_COMMAND "${_options}")
  add_custom_command(OUTPUT ${_lz4_data}/${_name}
    COMMAND ${HANDCAST_LZ4_TOOL} -q -f ${_options} ${_lz4_data}/${_input} ${_lz4_data}/${_name}
    DEPENDS ${_lz4_data}/${_input}
    VERBATIM)
  list(APPEND _lz4_data_files ${_lz4_data}/${_name})
endforeach()
add_custom_target(lz4_test_data DEPENDS ${_lz4_data_files})

handcast_test(NAME lz4_library_test
  SOURCES lz4_library_test.cpp lz4_test_data.cpp
  LIBS lz4 handcast_liblz4 handcast_platform
  DEPENDS lz4_test_data)

# Stand-in libraries for the decompressor's edge cases (tests/fixtures).
# name|reported size|decompress result|without decompress|with the size
# function that takes a limit
set(_lz4_fixtures
  "lz4_missing_decompress|64|0|1|0"
  "lz4_decompress_fails|64|1|0|0"
  "lz4_size_10485760|10485760|0|0|0"
  "lz4_size_10485761|10485761|0|0|0"
  "lz4_counted_3145728|3145728|0|0|1")
set(_lz4_fixture_targets)
foreach(_fixture IN LISTS _lz4_fixtures)
  string(REPLACE "|" ";" _fields "${_fixture}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _size)
  list(GET _fields 2 _result)
  list(GET _fields 3 _without)
  list(GET _fields 4 _within)
  add_library(${_name} SHARED fixtures/lz4_fixture.cpp)
  set_target_properties(${_name} PROPERTIES PREFIX "")
  target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${_name} PRIVATE
    LZ4_FIXTURE_REPORTED_SIZE=${_size} LZ4_FIXTURE_DECOMPRESS_RESULT=${_result})
  if(_without)
    target_compile_definitions(${_name} PRIVATE LZ4_FIXTURE_WITHOUT_DECOMPRESS)
  endif()
  if(_within)
    target_compile_definitions(${_name} PRIVATE LZ4_FIXTURE_WITH_SIZE_WITHIN)
  endif()
  handcast_warnings(${_name})
  list(APPEND _lz4_fixture_targets ${_name})
endforeach()

handcast_test(NAME lz4_decompressor_test
  SOURCES lz4_decompressor_test.cpp lz4_test_data.cpp
  LIBS handcast_stream handcast_platform
  DEPENDS lz4 lz4_test_data ${_lz4_fixture_targets})

# Stand-ins for another program's lz4 library (tests/fixtures/lz4_foreign.cpp),
# each named lz4 in a folder of its own, and the suite that loads one before
# anything else can: one suite per stand-in, as a process keeps the first lz4
# library it loads. kind|definition
set(_lz4_foreign
  "size-header|LZ4_FOREIGN_SIZE_HEADER"
  "fixed-500000|LZ4_FOREIGN_FIXED_SIZE=500000")
foreach(_foreign IN LISTS _lz4_foreign)
  string(REPLACE "|" ";" _fields "${_foreign}")
  list(GET _fields 0 _kind)
  list(GET _fields 1 _definition)
  string(REPLACE "-" "_" _id "${_kind}")
  set(_library lz4_foreign_${_id})
  set(_folder ${CMAKE_BINARY_DIR}/bin/foreign-lz4/${_kind})
  add_library(${_library} SHARED fixtures/lz4_foreign.cpp)
  set_target_properties(${_library} PROPERTIES PREFIX "" OUTPUT_NAME lz4
    RUNTIME_OUTPUT_DIRECTORY ${_folder} LIBRARY_OUTPUT_DIRECTORY ${_folder} ARCHIVE_OUTPUT_DIRECTORY ${_folder})
  target_include_directories(${_library} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${_library} PRIVATE ${_definition})
  handcast_warnings(${_library})

  # It binds the fixed port, like the other suites that load the plug-in.
  handcast_test(NAME foreign_lz4_${_id}_test
    SOURCES foreign_lz4_test.cpp
    LIBS handcast_core handcast_scene analogsystem handcast_plugin_host
    DEPENDS Handcast ${_library}
    RESOURCE_LOCK port14043
    HOSTS_PLUGIN)
  target_compile_definitions(foreign_lz4_${_id}_test PRIVATE ${_definition} "LZ4_FOREIGN_KIND=L\"${_kind}\"")
  if(HANDCAST_MSVC_PREFIX)
    # This build's plug-in suites run from a folder of their own.
    add_custom_command(TARGET foreign_lz4_${_id}_test POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/foreign_lz4_${_id}_test/foreign-lz4
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${_folder}
              ${CMAKE_BINARY_DIR}/bin/foreign_lz4_${_id}_test/foreign-lz4/${_kind}
      VERBATIM)
  endif()
endforeach()
