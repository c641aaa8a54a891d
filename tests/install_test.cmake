# cmake --install into a scratch prefix puts the program in bin/, the manual
# page in share/man/man1/, the systemd units in lib/systemd/system/, and
# README, the documents it names, the cron example, the changelog and the
# licence with the documentation.
#   cmake -DBUILD=DIR -DPREFIX=DIR -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD} failed")
endif()
foreach(file bin/zornik share/man/man1/zornik.1 share/doc/zornik/LICENSE share/doc/zornik/README.md
             share/doc/zornik/changelog share/doc/zornik/docs/command-line.md
             share/doc/zornik/docs/linux-drives.md share/doc/zornik/docs/dos.md
             share/doc/zornik/docs/development.md share/doc/zornik/docs/benchmark.md
             share/doc/zornik/docs/examples/zornik.cron lib/systemd/system/zornik@.service
             lib/systemd/system/zornik@.timer)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "cmake --install put no ${file}")
  endif()
endforeach()
# Every document that the installed README names is installed beside it.
file(READ ${PREFIX}/share/doc/zornik/README.md readme)
string(REGEX MATCHALL "docs/[a-z0-9/.-]+[a-z0-9]" named "${readme}")
list(REMOVE_DUPLICATES named)
foreach(doc ${named})
  if(NOT EXISTS ${PREFIX}/share/doc/zornik/${doc})
    message(FATAL_ERROR "README names ${doc}, which is not installed")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/zornik /? OUTPUT_VARIABLE usage RESULT_VARIABLE status)
string(FIND "${usage}" "Usage: ZORNIK.EXE  drive: /C|R|M|?" at)
if(NOT status EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "the installed zornik /? ended with ${status}:\n${usage}")
endif()
file(REMOVE_RECURSE ${PREFIX})
