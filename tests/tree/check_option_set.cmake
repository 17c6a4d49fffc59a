# Fails when a source file outside READERS includes the run's whole option set,
# support/configure.h. The other subsystems read option records of their own,
# built in app/. READERS holds the folders that may, separated by '|';
# SOURCE_DIR is the tree.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" READERS "${READERS}")
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(violations "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
  string(REGEX REPLACE "^src/([a-z0-9_]+)/.*$" "\\1" folder "${shown}")
  list(FIND READERS ${folder} at)
  if(at EQUAL -1)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"support/configure\\.h\"")
    if(includes)
      string(APPEND violations "  ${shown}\n")
    endif()
  endif()
endforeach()

if(violations)
  message(FATAL_ERROR "Files that include support/configure.h, which their folder reads through an option "
                      "record:\n${violations}")
endif()
