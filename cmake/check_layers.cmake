# The folders of src/ are layers: a folder includes only from the folders below it, and the
# includes between folders form no loop. Run by ctest:
#   cmake -DSOURCE_ROOT=<dir holding host/, text/, ...> -P check_layers.cmake
# It prints every include that breaks the rules and fails when there is one, or when the
# includes between folders close a loop.
#
# From the bottom up (src/main.cc counts as the folder "main"):
#   host      the platform underneath
#   recovery  the record format and files a run leaves for the next: journal, progress record
#   text      failure codes, text values, the text channel
#   console   the screen model and the status row
#   config    station parameters and the run's state
#   log       activity log, its entries, failure response
#   messages  scanner, loop guard and composer (the composer gives the log entry of a reply)
#   run       the driver
#   main      the program's entry
#
# EXTRA_EDGES (a list of "from>to") widens the table; the check's own tests use it to show
# that a loop is found even where the table would let every single include through.

cmake_minimum_required(VERSION 3.25)

set(layers host recovery text console config log messages run main)
set(may_include_host "")
set(may_include_recovery host)
set(may_include_text host recovery)
set(may_include_console host recovery text)
set(may_include_config host recovery text console)
set(may_include_log host recovery text console config)
set(may_include_messages host recovery text console config log)
set(may_include_run host recovery text console config messages log)
set(may_include_main host recovery text console config messages log run)

# Includes that break the order and are tolerated until they are gone, as "folder>header";
# there are none.
set(known_exceptions "")

foreach(edge IN LISTS EXTRA_EDGES)
  string(REPLACE ">" ";" pair "${edge}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  list(APPEND may_include_${from} ${to})
endforeach()

if(NOT IS_DIRECTORY "${SOURCE_ROOT}")
  message(FATAL_ERROR "layers: no source folder ${SOURCE_ROOT}")
endif()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/*.h" "${SOURCE_ROOT}/*.cc")
list(SORT sources)
set(problems 0)
set(edges "")
set(exceptions_seen "")

foreach(source IN LISTS sources)
  if(source MATCHES "/")
    string(REGEX REPLACE "/.*" "" folder "${source}")
  else()
    set(folder main)
  endif()
  if(NOT folder IN_LIST layers)
    message("layers: ${source}: the folder ${folder} has no place among the layers")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  file(STRINGS "${SOURCE_ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue()  # a header beside the file, in the same folder
    endif()
    string(REGEX REPLACE "/.*" "" target "${header}")
    if(target STREQUAL folder)
      continue()
    endif()
    if("${folder}>${header}" IN_LIST known_exceptions)
      list(APPEND exceptions_seen "${folder}>${header}")
    elseif(target IN_LIST may_include_${folder})
      list(APPEND edges "${folder}>${target}")
    else()
      message("layers: ${source} includes ${header}: ${folder} may not include ${target}")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES edges)
list(SORT edges)

# Loops: take away, again and again, every folder that includes no folder still left or that
# no folder still left includes; the folders that remain include each other in a loop.
set(left ${layers})
set(removed 1)
while(removed)
  set(removed 0)
  foreach(folder IN LISTS left)
    set(includes_left 0)
    set(included_by_left 0)
    foreach(edge IN LISTS edges)
      string(REPLACE ">" ";" pair "${edge}")
      list(GET pair 0 from)
      list(GET pair 1 to)
      if(from STREQUAL folder AND to IN_LIST left)
        set(includes_left 1)
      endif()
      if(to STREQUAL folder AND from IN_LIST left)
        set(included_by_left 1)
      endif()
    endforeach()
    if(NOT includes_left OR NOT included_by_left)
      list(REMOVE_ITEM left ${folder})
      set(removed 1)
    endif()
  endforeach()
endwhile()
if(left)
  set(loop_edges "")
  foreach(edge IN LISTS edges)
    string(REPLACE ">" ";" pair "${edge}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(from IN_LIST left AND to IN_LIST left)
      list(APPEND loop_edges "${from} -> ${to}")
    endif()
  endforeach()
  string(REPLACE ";" ", " loop_edges "${loop_edges}")
  string(REPLACE ";" ", " left "${left}")
  message("layers: the folders ${left} include each other in a loop: ${loop_edges}")
  math(EXPR problems "${problems} + 1")
endif()

foreach(exception IN LISTS known_exceptions)
  if(exception IN_LIST exceptions_seen)
    message("layers: known exception, still to be removed: ${exception}")
  else()
    message("layers: the known exception ${exception} no longer occurs; delete it from "
            "known_exceptions in check_layers.cmake")
  endif()
endforeach()

list(LENGTH sources files)
list(LENGTH edges edge_count)
if(problems GREATER 0)
  message(FATAL_ERROR "layers: ${problems} problem(s) in ${files} files")
endif()
string(REPLACE ";" " " edges "${edges}")
message("layers: ${files} files, includes between folders: ${edges}")
