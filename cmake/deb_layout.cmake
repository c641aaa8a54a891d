# Run by CPack on the staged files before it packs them: a Debian package
# carries its manual pages and its changelog compressed (gzip -9n, so the
# same page packs to the same bytes) and its licence as
# doc/<package>/copyright.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(GZIP gzip REQUIRED)
find_program(OBJCOPY objcopy REQUIRED)
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(GLOB pages ${root}/share/man/man*/*.[1-9])
foreach(page ${pages})
  execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
file(RENAME ${doc}/LICENSE ${doc}/copyright)
# A native package's changelog, compressed as its pages are.
execute_process(COMMAND ${GZIP} -9nf ${doc}/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${doc}/changelog failed")
endif()
# The compilers' notes in .comment are of no use in a program that ships.
execute_process(COMMAND ${OBJCOPY} --remove-section=.comment ${root}/bin/zornik RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objcopy on ${root}/bin/zornik failed")
endif()
