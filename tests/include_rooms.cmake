# Fails when a source file includes a header of a room that its room may not use, as the
# README's Layout table says: each room (a library, or a folder of programs) lists the rooms it
# may include, itself among them. Run as a test: cmake -DSOURCE_DIR=<repository> -P this file.
#
# A file's room is its folder: search/<sub>/ for the engine's rooms (search/fast/simd/ is built
# into search/fast/), search/ itself for the types every engine and caller shares, and the top
# folder elsewhere. search/engine.{h,cpp}, which run one engine or the other, are the facade,
# above both engines.
cmake_minimum_required(VERSION 3.25)

set(allowed_search_text "search/text")
set(allowed_search_fs "search/fs;search/process")
set(allowed_search_process "search/process")
set(allowed_search "search;search/text")
set(allowed_facade "facade;search;search/text;search/reference;search/fast")
set(allowed_search_results "search/results;search")
set(allowed_search_reference "search/reference;search;search/text;search/fs")
set(allowed_search_fast "search/fast;search;search/text;search/fs;search/process")
set(allowed_state "state;facade;search;search/results;search/process")
set(allowed_ui "ui;state;search;search/results")
set(allowed_app "app;ui;state;search/process")
set(allowed_bench "bench;state;ui;search/process")
set(allowed_fuzz "fuzz;search/text;search/fast;search/process")

function(room_of path out)
  if(path MATCHES "^search/engine\\.(h|cpp)$")
    set(${out} "facade" PARENT_SCOPE)
  elseif(path MATCHES "^search/([^/]+)/")
    set(${out} "search/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^search/")
    set(${out} "search" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false
     "${SOURCE_DIR}/search/*.h" "${SOURCE_DIR}/search/*.cpp" "${SOURCE_DIR}/search/*.inc"
     "${SOURCE_DIR}/state/*.h" "${SOURCE_DIR}/state/*.cpp"
     "${SOURCE_DIR}/ui/*.h" "${SOURCE_DIR}/ui/*.cpp"
     "${SOURCE_DIR}/app/*.h" "${SOURCE_DIR}/app/*.cpp"
     "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/bench/*.cpp"
     "${SOURCE_DIR}/fuzz/*.h" "${SOURCE_DIR}/fuzz/*.cpp")

set(crossings 0)
foreach(source IN LISTS sources)
  room_of("${source}" room)
  string(REPLACE "/" "_" key "${room}")
  set(allowed "${allowed_${key}}")
  if(allowed STREQUAL "")
    message(SEND_ERROR "${source}: its room '${room}' is not in the table")
    math(EXPR crossings "${crossings} + 1")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT EXISTS "${SOURCE_DIR}/${header}")
      continue()  # a header next to the file, or one a build makes (moc)
    endif()
    room_of("${header}" target)
    if(NOT target IN_LIST allowed)
      message(SEND_ERROR "${source} (${room}) includes ${header} (${target})")
      math(EXPR crossings "${crossings} + 1")
    endif()
  endforeach()
endforeach()
if(crossings GREATER 0)
  message(FATAL_ERROR "${crossings} include(s) cross the rooms of the README's Layout table")
endif()
list(LENGTH sources count)
message(STATUS "${count} files keep to their rooms")
