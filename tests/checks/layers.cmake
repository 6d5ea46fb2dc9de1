# The library's layers, from the ground up, as docs/design.md draws them: every include of a
# library header runs to the same layer or one below, never up. So the host layer includes nothing
# of the library but itself and the error numbers, which its errno table gives. A unit's source sits in its
# header's layer; the interfaces of raising and of the ending (errors.h, ending.h) sit low, as every
# layer above the host raises, while what they declare is done at the top (errors.cpp, run.cpp).
# Run as cmake -DSOURCE_DIR=<tree> -P layers.cmake.
cmake_minimum_required(VERSION 3.25)

set(layers
  "error_numbers"                                            # 0: the run-time error numbers, constants
  "host/.*"                                                  # 1: the host layer, the ground floor
  "text"                                                     # 2: the short text
  "errors ending command_line"                               # 3: raising, the ending's interface
  "names matching"                                           # 4: typed names onto host paths
  "files files_fast file_table"                              # 5: the record per number, the table's interface
  "cache"                                                    # 6: binary mode's window and held writes
  "files_cpp"                                                # 7: the file table: opening, the modes, closing
  "screen editor display print print_fast dialogue moves_cpp"  # 8: what a run shows and asks; records moved at once
  "errors_cpp memory arguments run")                         # 9: the ends of a run

# The layer of a file: its name without the extension (a source whose header is in another layer is
# named NAME_cpp in the list).
function(layer_of file result)
  file(RELATIVE_PATH rel ${SOURCE_DIR}/common ${file})
  string(REGEX REPLACE "^(include|internal)/morv/" "" rel "${rel}")
  string(REGEX REPLACE "\\.(h|cpp)$" "" name "${rel}")
  set(wanted ${name})
  if(file MATCHES "\\.cpp$")
    set(wanted "${name}_cpp" ${name})  # its own entry first, else its header's
  endif()
  foreach(want IN LISTS wanted)
    set(index 0)
    foreach(layer IN LISTS layers)
      string(REPLACE " " ";" patterns "${layer}")
      foreach(pattern IN LISTS patterns)
        if(want MATCHES "^${pattern}$")
          set(${result} ${index} PARENT_SCOPE)
          return()
        endif()
      endforeach()
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set(${result} -1 PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files ${SOURCE_DIR}/common/*.cpp ${SOURCE_DIR}/common/*.h)
set(failures "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH from ${SOURCE_DIR} ${file})
  layer_of(${file} from_layer)
  if(from_layer EQUAL -1)
    list(APPEND failures "${from} is in no layer")
    continue()
  endif()
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"morv/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"morv/([^\"]+)\".*" "\\1" header "${line}")
    if(EXISTS ${SOURCE_DIR}/common/internal/morv/${header})
      layer_of(${SOURCE_DIR}/common/internal/morv/${header} to_layer)
    else()
      layer_of(${SOURCE_DIR}/common/include/morv/${header} to_layer)
    endif()
    if(to_layer GREATER from_layer)
      list(APPEND failures "${from} (layer ${from_layer}) includes morv/${header} (layer ${to_layer}), a layer above it")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" message)
  message(FATAL_ERROR "${message}")
endif()
