# cmake -DINPUT=file -DOUTPUT=file [-DGROFF=groff [-DGROFF_OPTIONS=options]] -P windows-text.cmake
#
# Writes INPUT with CR LF line ends; with GROFF, INPUT is a manual page and is set as plain
# ASCII text first (no bold, underlining or overstriking; its tables through tbl), with
# GROFF_OPTIONS (such as -rW1) given to groff.
if(GROFF)
  separate_arguments(options UNIX_COMMAND "${GROFF_OPTIONS}")
  execute_process(COMMAND ${GROFF} -t -man -Tascii -P-cbou ${options} ${INPUT} OUTPUT_VARIABLE text
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff failed on ${INPUT}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
