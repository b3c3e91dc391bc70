# Run by cpack once the Windows ZIP is made (CPACK_POST_BUILD_SCRIPTS): unpacks it and fails
# the packaging when it lacks a file an operator is told of, when a text is not in CR LF
# lines, when the sample station is not the one in examples/station, or when the manual or
# the README speaks of the POSIX host's ways instead of Windows' own.
foreach(zip ${CPACK_PACKAGE_FILES})
  set(unpacked ${CPACK_TOPLEVEL_DIRECTORY}/zip-check)
  file(REMOVE_RECURSE ${unpacked})
  file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${unpacked})
  file(GLOB top LIST_DIRECTORIES true ${unpacked}/*)
  list(LENGTH top tops)
  if(NOT tops EQUAL 1 OR NOT IS_DIRECTORY ${top})
    message(FATAL_ERROR "${zip}: not one folder at the top but ${top}")
  endif()
  get_filename_component(source ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

  set(problems)
  set(texts README.txt tarven.txt LICENSE.txt examples/board-server.cmd
            examples/station/PARMS.QV examples/station/REPLY.TXT examples/station/REPLY.IN)
  foreach(name tarven.exe ${texts})
    if(NOT EXISTS ${top}/${name})
      list(APPEND problems "${name} is missing")
    endif()
  endforeach()
  foreach(name ${texts})
    if(EXISTS ${top}/${name})
      # The bytes as hex pairs, one space after each: an LF (0a) must follow a CR (0d), and
      # the text must end in CR LF.
      file(READ ${top}/${name} hex HEX)
      string(REGEX REPLACE "(..)" "\\1 " pairs "${hex}")
      if(pairs MATCHES "^0a " OR pairs MATCHES "([1-9a-f].|0[0-9a-ce-f]) 0a " OR
         NOT pairs MATCHES "0d 0a $")
        list(APPEND problems "${name} has a line that does not end in CR LF")
      endif()
    endif()
  endforeach()
  foreach(name PARMS.QV REPLY.TXT REPLY.IN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${top}/examples/station/${name}
                            ${source}/examples/station/${name} RESULT_VARIABLE differs)
    if(differs)
      list(APPEND problems "examples/station/${name} is not the sample station's")
    endif()
  endforeach()

  # Text that names what only the POSIX host has, and the Windows counterparts the texts must
  # name.
  set(foreign "#!/bin/sh" "/usr/share/doc" "flock(1)" "flock(2)" "kill -9" "ulimit" "cron(8)"
              "tzset(3)" "/dev/tty" "SIGTERM" "protected_symlinks")
  set(manual_needs "Task Scheduler" "Ctrl+Break" "board-server.cmd" "TARVEN.LCK" "taskkill")
  set(readme_needs "--serve" "board-server.cmd" "examples\\station" "Task Scheduler"
                   "Ctrl-Break")
  foreach(name tarven.txt README.txt)
    if(NOT EXISTS ${top}/${name})
      continue()
    endif()
    file(READ ${top}/${name} text)
    # Words wrapped across lines, and the page's indentation, read as one space.
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
    foreach(words ${foreign})
      string(FIND "${text}" "${words}" at)
      if(NOT at EQUAL -1)
        list(APPEND problems "${name} speaks of \"${words}\"")
      endif()
    endforeach()
    set(needs ${manual_needs})
    if(name STREQUAL README.txt)
      set(needs ${readme_needs})
    endif()
    foreach(words ${needs})
      string(FIND "${text}" "${words}" at)
      if(at EQUAL -1)
        list(APPEND problems "${name} never speaks of \"${words}\"")
      endif()
    endforeach()
  endforeach()

  file(REMOVE_RECURSE ${unpacked})
  if(problems)
    list(JOIN problems "\n  " problems)
    message(FATAL_ERROR "${zip}:\n  ${problems}")
  endif()
  message(STATUS "${zip}: every file in place, CR LF texts, written for Windows")
endforeach()
