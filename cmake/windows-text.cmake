# cmake -DINPUT=file -DOUTPUT=file [-DGROFF=groff] -P windows-text.cmake
#
# Writes INPUT with CR LF line ends; with GROFF, INPUT is a manual page and is set as plain
# ASCII text first (no bold, underlining or overstriking).
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${INPUT} OUTPUT_VARIABLE text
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
