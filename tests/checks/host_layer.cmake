# The host layer is the ground floor: its headers and sources include nothing of the library but
# the host layer itself (morv/host/...) and the run-time error numbers, constants that include
# nothing (morv/error_numbers.h), which its errno table gives. Run as cmake -DSOURCE_DIR=<tree> -P host_layer.cmake.
cmake_minimum_required(VERSION 3.25)

file(GLOB host_files ${SOURCE_DIR}/common/host/*.cpp ${SOURCE_DIR}/common/internal/morv/host/*.h)
set(failures "")
foreach(file IN LISTS host_files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"morv/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "^morv/host/" AND NOT header STREQUAL "morv/error_numbers.h")
      file(RELATIVE_PATH from ${SOURCE_DIR} ${file})
      list(APPEND failures "${from} includes ${header}, a layer above the host")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" message)
  message(FATAL_ERROR "${message}")
endif()
