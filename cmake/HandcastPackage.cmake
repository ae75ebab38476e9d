# The release package of a Windows build (cpack, ZIP), and the Windows version
# resource of the DLLs.
#
# Built against our stand-in host (the windows preset with mingw-w64, or
# vs2022-x64), the package is the desk tools: handcast-host.exe and
# handcast-stream.exe with their own build of the plug-in (Handcast.dll,
# analogsystem.dll, lz4.dll), which runs in handcast-host.exe only. Built
# against the host's SDK (vs2022-x64-motive), it is the plug-in that Motive
# loads: Handcast.dll and lz4.dll. Both hold an install text, the README it
# refers to, and the licence texts of what is linked or compiled into them,
# as package/licences.json lists them, taken from the installed packages.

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
  # Staged afresh: a text whose library left the package must not stay.
  file(REMOVE_RECURSE ${_stage}/licences)
  file(MAKE_DIRECTORY ${_stage}/licences)

  if(TARGET analogsystem)
    set(_name "Handcast-desk-tools-${PROJECT_VERSION}-win64")
    set(_text ${PROJECT_SOURCE_DIR}/package/install-desk-tools.txt)
    set(_targets Handcast analogsystem lz4)
    foreach(_tool handcast-host handcast-stream)
      if(TARGET ${_tool})
        list(APPEND _targets ${_tool})
      endif()
    endforeach()
  else()
    set(_name "Handcast-${PROJECT_VERSION}-win64")
    set(_text ${PROJECT_SOURCE_DIR}/package/install-motive.txt)
    set(_targets Handcast lz4)
  endif()
  configure_file(${_text} ${_stage}/INSTALL.txt @ONLY)

  # Licence texts: those of package/licences.json whose files this package
  # holds, from where this build's toolchain has them.
  set(_files "")
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      list(APPEND _files ${_target}.exe)
    else()
      list(APPEND _files ${_target}.dll)
    endif()
  endforeach()
  if(MINGW)
    set(_from_key mingw)
  else()
    set(_from_key vcpkg)
  endif()
  set(_list ${PROJECT_SOURCE_DIR}/package/licences.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_list})
  file(READ ${_list} _json)
  string(JSON _count LENGTH "${_json}" licences)
  math(EXPR _last "${_count} - 1")
  foreach(_index RANGE ${_last})
    string(JSON _entry GET "${_json}" licences ${_index})
    string(JSON _file GET "${_entry}" file)
    string(JSON _from ERROR_VARIABLE _none GET "${_entry}" ${_from_key})
    if(_none)
      continue()  # not in what this toolchain links
    endif()
    string(JSON _in_count LENGTH "${_entry}" in)
    math(EXPR _in_last "${_in_count} - 1")
    set(_held FALSE)
    foreach(_at RANGE ${_in_last})
      string(JSON _in_file GET "${_entry}" in ${_at})
      if(_in_file IN_LIST _files)
        set(_held TRUE)
      endif()
    endforeach()
    if(NOT _held)
      continue()
    endif()
    if(_from_key STREQUAL "vcpkg")
      unset(_found CACHE)
      find_file(_found NAMES copyright LICENSE PATH_SUFFIXES share/${_from} NO_CACHE)
      set(_from "${_found}")
    elseif(NOT IS_ABSOLUTE "${_from}")
      set(_from ${CMAKE_BINARY_DIR}/${_from})
    endif()
    if(NOT EXISTS "${_from}")
      message(WARNING "Licence text ${_file} not found (looked for ${_from}); the package lacks it")
      continue()
    endif()
    string(JSON _excerpt ERROR_VARIABLE _whole GET "${_entry}" excerpt)
    if(_whole)
      configure_file("${_from}" ${_stage}/licences/${_file} COPYONLY)
      continue()
    endif()
    # Only the part between the excerpt's first and last words.
    string(JSON _first GET "${_entry}" excerpt 0)
    string(JSON _end GET "${_entry}" excerpt 1)
    file(READ "${_from}" _text)
    string(FIND "${_text}" "${_first}" _begin)
    string(FIND "${_text}" "${_end}" _stop)
    if(_begin GREATER -1 AND _stop GREATER _begin)
      string(LENGTH "${_end}" _end_length)
      math(EXPR _length "${_stop} - ${_begin} + ${_end_length}")
      string(SUBSTRING "${_text}" ${_begin} ${_length} _text)
      file(WRITE ${_stage}/licences/${_file} "From ${_from}:\n\n${_text}\n")
    else()
      message(WARNING "\"${_first}\" was not found in ${_from}; the package lacks ${_file}")
    endif()
  endforeach()

  # The DLLs and EXEs only, side by side; not their import libraries.
  install(TARGETS ${_targets} RUNTIME DESTINATION . LIBRARY DESTINATION .
          ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
  install(FILES ${_stage}/INSTALL.txt ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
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
