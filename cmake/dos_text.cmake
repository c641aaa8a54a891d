# Writes a DOS text file: every line ends in CR LF, and only printable ASCII
# of at most 79 columns stands in it, so it reads on any DOS screen and in
# any DOS editor.
#   cmake -DIN=FILE -DOUT=FILE -P dos_text.cmake          a text as it is
#   cmake -DPAGE=FILE -DGROFF=PATH -DOUT=FILE -P ...      a manual page, rendered
# Without OUT the text is only checked.
if(DEFINED PAGE)
  if(NOT GROFF)
    message(FATAL_ERROR "groff is missing (run tools/install-deps.sh)")
  endif()
  # Plain ASCII without overstriking; no hyphenation, which reads badly in a
  # text file.
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rHY=0 -ww ${PAGE}
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
  if(failed OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff could not render ${PAGE}: ${failed} ${warnings}")
  endif()
  set(what ${PAGE})
else()
  file(READ ${IN} text)
  set(what ${IN})
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REGEX REPLACE " +\n" "\n" text "${text}")

string(REGEX MATCH "[^\n -~]" bad "${text}")
if(NOT bad STREQUAL "")
  message(FATAL_ERROR "${what}: a byte that is not printable ASCII in the DOS text")
endif()
string(REPEAT "[^\n]" 80 wide)
string(REGEX MATCH "${wide}[^\n]*" line "${text}")
if(NOT line STREQUAL "")
  message(FATAL_ERROR "${what}: a line wider than 79 columns in the DOS text:\n${line}")
endif()

if(DEFINED OUT)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
endif()
