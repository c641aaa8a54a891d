# The DOS release, ZORNIK.ZIP, in the layout DOS users know: README.TXT at
# its top, the program in BIN\, the guide for DOS users and the licence as
# DOS text files in DOC\ZORNIK\, and the package's description in
# APPINFO\ZORNIK.LSM. Built by the target zornik_dos_zip; included by
# dos.cmake, inside its if(ZORNIK_DOS).

set(ZORNIK_DOS_RELEASE ${CMAKE_CURRENT_BINARY_DIR}/release)
set(ZORNIK_DOS_ZIP ${CMAKE_CURRENT_BINARY_DIR}/ZORNIK.ZIP)
configure_file(cmake/zornik.lsm.in ${CMAKE_CURRENT_BINARY_DIR}/zornik.lsm @ONLY)
set(dos_text ${CMAKE_CURRENT_SOURCE_DIR}/cmake/dos_text.cmake)
set(files README.TXT APPINFO/ZORNIK.LSM BIN/ZORNIK.EXE DOC/ZORNIK/LICENSE.TXT DOC/ZORNIK/ZORNIK.TXT)

add_custom_command(
  OUTPUT ${ZORNIK_DOS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZORNIK_DOS_RELEASE}
  COMMAND ${CMAKE_COMMAND} -E make_directory
          ${ZORNIK_DOS_RELEASE}/APPINFO ${ZORNIK_DOS_RELEASE}/BIN ${ZORNIK_DOS_RELEASE}/DOC/ZORNIK
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/ZORNIK.EXE
          ${ZORNIK_DOS_RELEASE}/BIN/ZORNIK.EXE
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/docs/dos-readme.txt
          -DOUT=${ZORNIK_DOS_RELEASE}/README.TXT -P ${dos_text}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/docs/dos-guide.txt
          -DOUT=${ZORNIK_DOS_RELEASE}/DOC/ZORNIK/ZORNIK.TXT -P ${dos_text}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
          -DOUT=${ZORNIK_DOS_RELEASE}/DOC/ZORNIK/LICENSE.TXT -P ${dos_text}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_BINARY_DIR}/zornik.lsm
          -DOUT=${ZORNIK_DOS_RELEASE}/APPINFO/ZORNIK.LSM -P ${dos_text}
  # Files named one by one, in this order, all with the release's date: the
  # same sources give the same archive.
  COMMAND ${CMAKE_COMMAND} -E chdir ${ZORNIK_DOS_RELEASE}
          ${CMAKE_COMMAND} -E tar cf ${ZORNIK_DOS_ZIP} --format=zip
          --mtime=${ZORNIK_RELEASE_DATE} ${files}
  DEPENDS zornik_dos ${CMAKE_CURRENT_BINARY_DIR}/ZORNIK.EXE
          ${CMAKE_CURRENT_SOURCE_DIR}/docs/dos-readme.txt ${CMAKE_CURRENT_SOURCE_DIR}/docs/dos-guide.txt
          ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
          ${CMAKE_CURRENT_BINARY_DIR}/zornik.lsm ${dos_text}
  VERBATIM
  COMMENT "Packing ZORNIK.ZIP")
add_custom_target(zornik_dos_zip DEPENDS ${ZORNIK_DOS_ZIP})
