# Fails when a source file differs from what clang-format makes of it with the
# tree's .clang-format. CLANG_FORMAT is the program, SOURCE_DIR the tree.
cmake_minimum_required(VERSION 3.20)

file(GLOB_RECURSE files
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/tests/*.cpp
     ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/bench/*.cpp)
execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${files}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status
                ERROR_VARIABLE complaints)
if(NOT status EQUAL 0)
  # One line per file that needs formatting, not every complaint.
  string(REGEX MATCHALL "[^\n]*:[0-9]+:[0-9]+: error" places "${complaints}")
  set(shown "")
  foreach(place IN LISTS places)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error$" "" file "${place}")
    file(RELATIVE_PATH file ${SOURCE_DIR} ${file})
    list(APPEND shown "  ${file}")
  endforeach()
  list(REMOVE_DUPLICATES shown)
  list(JOIN shown "\n" shown)
  message(FATAL_ERROR "Files that differ from clang-format with the tree's .clang-format:\n${shown}")
endif()
