# cmake --install into a scratch prefix puts the program in bin/, the manual
# page in share/man/man1/ and the licence with the documentation.
#   cmake -DBUILD=DIR -DPREFIX=DIR -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD} failed")
endif()
foreach(file bin/zornik share/man/man1/zornik.1 share/doc/zornik/LICENSE)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "cmake --install put no ${file}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/zornik /? OUTPUT_VARIABLE usage RESULT_VARIABLE status)
string(FIND "${usage}" "Usage: ZORNIK.EXE  drive: /C|R|M|?" at)
if(NOT status EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "the installed zornik /? ended with ${status}:\n${usage}")
endif()
file(REMOVE_RECURSE ${PREFIX})
