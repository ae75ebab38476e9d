# The release package of a Windows build (cpack, ZIP), and the Windows version
# resource of the DLLs.
#
# Built against our stand-in host (the windows preset with mingw-w64, or
# vs2022-x64), the package is the desk tools: handcast-host.exe and
# handcast-stream.exe with their own build of the plug-in (Handcast.dll,
# analogsystem.dll, lz4.dll), which runs in handcast-host.exe only. Built
# against the host's SDK (vs2022-x64-motive), it is the plug-in that Motive
# loads: Handcast.dll and lz4.dll. Both hold an install text, the licence
# texts of what is linked into them, taken from the installed packages, and a
# guide: the desk tools a short one for the technician (GUIDE.md), the
# plug-in the README.

# handcast_version_resource(target description): product name, the project's
# version and `description` in the file's version resource.
function(handcast_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(HANDCAST_RC_FILE_TYPE VFT_APP)
    set(HANDCAST_RC_FILE_NAME ${target}.exe)
  else()
    set(HANDCAST_RC_FILE_TYPE VFT_DLL)
    set(HANDCAST_RC_FILE_NAME ${target}.dll)
  endif()
  set(HANDCAST_RC_INTERNAL_NAME ${target})
  set(HANDCAST_RC_DESCRIPTION "${description}")
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/package/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()

# handcast_package(): the install rules and CPack set-up; called once every
# target exists.
function(handcast_package)
  # The Microsoft-ABI build on Linux packages nothing: its stand-in plug-in
  # loads only into its own handcast-host.exe, and the desk tools ship from
  # the mingw-w64 build.
  if(NOT WIN32 OR HANDCAST_MSVC_PREFIX)
    return()
  endif()
  set(_stage ${CMAKE_BINARY_DIR}/package)
  file(MAKE_DIRECTORY ${_stage}/licences)

  if(TARGET analogsystem)
    set(_name "Handcast-desk-tools-${PROJECT_VERSION}-win64")
    set(_text ${PROJECT_SOURCE_DIR}/package/install-desk-tools.txt)
    # The person who unpacks the desk tools gets a guide to them, not the
    # developer's README (about building, with links into the repository).
    configure_file(${PROJECT_SOURCE_DIR}/package/desk-tools-guide.md ${_stage}/GUIDE.md @ONLY)
    set(_guide ${_stage}/GUIDE.md)
    set(_targets Handcast analogsystem lz4)
    foreach(_tool handcast-host handcast-stream)
      if(TARGET ${_tool})
        list(APPEND _targets ${_tool})
      endif()
    endforeach()
  else()
    set(_name "Handcast-${PROJECT_VERSION}-win64")
    set(_text ${PROJECT_SOURCE_DIR}/package/install-motive.txt)
    set(_guide ${PROJECT_SOURCE_DIR}/README.md)
    set(_targets Handcast lz4)
  endif()
  configure_file(${_text} ${_stage}/INSTALL.txt @ONLY)

  # Licence texts: liblz4 (BSD 2-clause), nlohmann json (MIT, "Expat" in
  # Debian's file); with mingw-w64 also GCC's runtime library exception and
  # the mingw-w64 runtime, both linked in statically, and libpcap.
  set(_licences "")
  if(MINGW)
    list(APPEND _licences
      "lz4-LICENSE.txt=${CMAKE_BINARY_DIR}/third_party/lz4-src/lib/LICENSE"
      "nlohmann-json-copyright.txt=/usr/share/doc/nlohmann-json3-dev/copyright"
      "mingw-w64-runtime-copyright.txt=/usr/share/doc/mingw-w64-x86-64-dev/copyright")
    if(TARGET handcast-stream AND TARGET handcast::libpcap)
      # handcast-stream.exe writes and reads capture files with libpcap (BSD
      # 3-clause); Debian's copyright file names its holders with the text.
      list(APPEND _licences
        "libpcap-copyright.txt=${CMAKE_BINARY_DIR}/third_party/libpcap-src/debian/copyright")
    endif()
    if(TARGET handcast-host)
      # handcast-host.exe serves its hand view with cpp-httplib (MIT).
      list(APPEND _licences
        "cpp-httplib-LICENSE.txt=${CMAKE_BINARY_DIR}/third_party/cpp-httplib-src/LICENSE")
    endif()
    set(_gcc /usr/share/doc/gcc-mingw-w64-base/copyright)
    if(EXISTS ${_gcc})
      file(READ ${_gcc} _text)
      string(FIND "${_text}" "GCC RUNTIME LIBRARY EXCEPTION" _begin)
      string(FIND "${_text}" "requirements of the license of GCC." _end)
      if(_begin GREATER -1 AND _end GREATER _begin)
        math(EXPR _length "${_end} - ${_begin} + 35")
        string(SUBSTRING "${_text}" ${_begin} ${_length} _text)
        file(WRITE ${_stage}/licences/gcc-runtime-library-exception.txt
             "From ${_gcc}:\n\n${_text}\n")
      else()
        message(WARNING "The GCC runtime library exception was not found in ${_gcc}")
      endif()
    else()
      message(WARNING "${_gcc} is missing: the package lacks GCC's runtime library exception")
    endif()
  else()
    find_file(HANDCAST_LZ4_LICENSE NAMES copyright LICENSE PATH_SUFFIXES share/lz4)
    find_file(HANDCAST_JSON_LICENSE NAMES copyright LICENSE.MIT PATH_SUFFIXES share/nlohmann-json)
    list(APPEND _licences "lz4-LICENSE.txt=${HANDCAST_LZ4_LICENSE}"
                          "nlohmann-json-LICENSE.txt=${HANDCAST_JSON_LICENSE}")
  endif()
  foreach(_entry IN LISTS _licences)
    string(REPLACE "=" ";" _pair "${_entry}")
    list(GET _pair 0 _file)
    list(GET _pair 1 _from)
    if(EXISTS "${_from}")
      configure_file("${_from}" ${_stage}/licences/${_file} COPYONLY)
    else()
      message(WARNING "Licence text ${_file} not found (looked for ${_from}); the package lacks it")
    endif()
  endforeach()

  # The DLLs and EXEs only, side by side; not their import libraries.
  install(TARGETS ${_targets} RUNTIME DESTINATION . LIBRARY DESTINATION .
          ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
  install(FILES ${_stage}/INSTALL.txt ${_guide} DESTINATION .)
  install(DIRECTORY ${_stage}/licences/ DESTINATION licences)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Handcast)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME ${_name})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # Without the debugging information of RelWithDebInfo builds.
  set(CPACK_STRIP_FILES TRUE)
  include(CPack)
endfunction()
