# Installation and the Debian package. `cmake --install` puts the program in
# bin/, its manual page in share/man/man1/, the systemd units in
# lib/systemd/system/, and README, the documents it names, the cron example,
# the changelog and the licence with the documentation; `cpack -G DEB` packs
# the same files as zornik_<version>_<arch>.deb.
include(GNUInstallDirs)

install(TARGETS zornik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/zornik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE README.md packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where README's links lead.
install(FILES docs/command-line.md docs/linux-drives.md docs/dos.md docs/development.md
              docs/benchmark.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES docs/examples/zornik.cron DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/examples)

# The service starts the program where this installation puts it, which
# only the install step knows (a prefix given to cmake --install, /usr in
# the package): the unit is written then.
set(ZORNIK_SYSTEMD_UNITDIR lib/systemd/system
    CACHE STRING "Where the systemd units go, below the installation prefix")
install(FILES systemd/zornik@.timer DESTINATION ${ZORNIK_SYSTEMD_UNITDIR})
install(CODE "
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZORNIK_SYSTEMD_UNITDIR}/zornik@.service\")
  set(ZORNIK_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zornik\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/systemd/zornik@.service.in\" \"\${unit}\" @ONLY)
  file(CHMOD \"\${unit}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

set(ZORNIK_MAINTAINER "ZORNIK developers <zornik@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zornik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the ZORNIK developers")
set(CPACK_PACKAGE_CONTACT ${ZORNIK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "guard the contents of one drive")
set(CPACK_PACKAGE_DESCRIPTION
  "ZORNIK records the whole directory tree of a drive (a directory mapped as a
DOS drive) in an archive file in its root. Maintenance then deletes every
file and directory that the archive does not list and logs each deletion;
the missed-files report logs every archived directory and file that has
gone missing. Meant for machines that must come back to a known state, such
as lab or kiosk PCs, run nightly from a systemd timer or cron.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Debian's own layout: gzipped manual page and changelog, the licence as
# copyright.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_layout.cmake)
include(CPack)
