# Runs lupdate over the sources into a copy of a string table, as the target update_translations
# does into the table itself, and fails where the table is not complete: a key the code looks up
# that the table lacks (a new entry), an entry that no code looks up any more (obsolete), an
# entry whose translation is unfinished, or a table that differs from what lupdate writes for it
# (a translator comment changed in the code and not in the table).
#
# cmake -DLUPDATE=PATH -DOPTIONS="lupdate's options" -DSOURCE_LIST=FILE -DTS_FILE=FILE
#       -DWORK_DIR=DIR -P check_translation_table.cmake
# SOURCE_LIST is an lupdate list file: the include folders (-I lines) and the sources.
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
get_filename_component(name "${TS_FILE}" NAME)
set(copy "${WORK_DIR}/${name}")
file(COPY_FILE "${TS_FILE}" "${copy}")
execute_process(COMMAND "${LUPDATE}" ${options} "@${SOURCE_LIST}" -ts "${copy}"
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
message("${said}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${status})")
endif()

set(failures "")
if(said MATCHES "Found ([0-9]+) source text\\(s\\) \\(([0-9]+) new and ([0-9]+) already existing\\)")
  if(NOT CMAKE_MATCH_2 EQUAL 0)
    list(APPEND failures "${CMAKE_MATCH_2} key(s) in the code have no entry in ${name}")
  endif()
else()
  list(APPEND failures "lupdate found no source text")
endif()
if(said MATCHES "([0-9]+) obsolete")
  list(APPEND failures "${CMAKE_MATCH_1} entries of ${name} are looked up by no code")
endif()
file(READ "${copy}" updated)
string(REGEX MATCHALL "<source>[^<]*</source>[^/]*<translation type=\"unfinished\"" unfinished
       "${updated}")
foreach(entry IN LISTS unfinished)
  string(REGEX REPLACE "<source>([^<]*)</source>.*" "\\1" key "${entry}")
  list(APPEND failures "unfinished: ${key}")
endforeach()
if(failures STREQUAL "")
  file(READ "${TS_FILE}" kept)
  if(NOT kept STREQUAL updated)
    list(APPEND failures "${name} is not what lupdate writes for the sources")
  endif()
endif()
if(NOT failures STREQUAL "")
  list(JOIN failures "\n  " failures)
  message(FATAL_ERROR "The string table ${TS_FILE} does not match the sources:\n  ${failures}\n"
          "Build the target update_translations, then translate what it marks unfinished.")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
