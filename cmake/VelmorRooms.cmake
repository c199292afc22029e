# Rooms the build enforces. No target has the repository as an include directory: each library
# (or header-only INTERFACE library) gets a folder of the build of its own, holding links to its
# own headers only, laid out as in the repository ("search/fs/read.h"), and that folder is its
# include directory. A target therefore finds the headers of the libraries it links and of no
# other: including a header of a room it does not link fails to compile. (tests/include_rooms.cmake
# checks the same against the README's table, for includes that a link would allow.)
#
# velmor_room_headers(TARGET GLOBS pattern... | FILES file... [EXCEPT file...])
#   GLOBS: patterns relative to the current source folder, globbed again whenever the build runs
#   (a new header is seen without a manual reconfigure); FILES: headers named one by one;
#   EXCEPT: headers the globs find that belong to another room of the same folder.
function(velmor_room_headers target)
  cmake_parse_arguments(arg "" "" "GLOBS;FILES;EXCEPT" ${ARGN})
  set(headers "")
  foreach(pattern IN LISTS arg_GLOBS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
    list(APPEND headers ${found})
  endforeach()
  foreach(file IN LISTS arg_FILES)
    list(APPEND headers "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  endforeach()
  foreach(file IN LISTS arg_EXCEPT)
    list(REMOVE_ITEM headers "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  endforeach()
  set(stage "${PROJECT_BINARY_DIR}/rooms/${target}")
  file(REMOVE_RECURSE "${stage}")  # a header that left the room leaves its folder too
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${header}")
    get_filename_component(folder "${stage}/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(CREATE_LINK "${header}" "${stage}/${relative}" SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${stage}")
  else()
    target_include_directories(${target} PUBLIC "${stage}")
  endif()
endfunction()
