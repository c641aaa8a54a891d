# ZORNIK.EXE for DOS: the core and main.cpp over the DOS platform layer,
# compiled by the host's g++ as 16-bit code for a 386 and linked by our own
# script into a flat binary that DOS loads at offset 0x100 of one segment.
# Off by default, so the Linux build is what it always was.
option(ZORNIK_DOS "Build ZORNIK.EXE for DOS (target zornik_dos)" OFF)

if(ZORNIK_DOS)
  find_program(ZORNIK_DOS_LD ld REQUIRED)
  find_program(ZORNIK_DOS_OBJCOPY objcopy REQUIRED)

  set(ZORNIK_DOS_SOURCES
    src/platform/dos/start.cpp
    src/platform/dos/services.cpp
    src/platform/dos/process.cpp
    src/platform/dos/memory.cpp
    src/platform/dos/text.cpp
    src/platform/dos/format.cpp
    src/platform/dos/disk.cpp
    src/platform/dos/search.cpp
    src/platform/dos/stream.cpp
    src/platform/dos/console.cpp
  )

  add_library(zornik_dos_objects OBJECT
    ${ZORNIK_CORE_SOURCES} src/control/main.cpp ${ZORNIK_DOS_SOURCES})
  target_include_directories(zornik_dos_objects PRIVATE src)
  # Replaces the options that the targets of this folder inherit (the
  # sanitizers above all): nothing of the host's runtime may come in.
  set_property(TARGET zornik_dos_objects PROPERTY COMPILE_OPTIONS
    -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib
    -nostdinc -nostdinc++ -fno-pic -fno-pie -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
    -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections
    -fno-sanitize=all -Os -Wall -Wextra)

  set(ZORNIK_DOS_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/dos/zornik.ld)
  set(ZORNIK_DOS_ELF ${CMAKE_CURRENT_BINARY_DIR}/zornik-dos.elf)
  set(ZORNIK_DOS_EXE ${CMAKE_CURRENT_BINARY_DIR}/ZORNIK.EXE)
  add_custom_command(
    OUTPUT ${ZORNIK_DOS_EXE}
    COMMAND ${ZORNIK_DOS_LD} -m elf_i386 -nostdlib --gc-sections
            -T ${ZORNIK_DOS_SCRIPT} -Map=${CMAKE_CURRENT_BINARY_DIR}/zornik-dos.map
            -o ${ZORNIK_DOS_ELF} $<TARGET_OBJECTS:zornik_dos_objects>
    COMMAND ${ZORNIK_DOS_OBJCOPY} -O binary ${ZORNIK_DOS_ELF} ${ZORNIK_DOS_EXE}
    DEPENDS zornik_dos_objects $<TARGET_OBJECTS:zornik_dos_objects> ${ZORNIK_DOS_SCRIPT}
    COMMAND_EXPAND_LISTS
    VERBATIM
    COMMENT "Linking ZORNIK.EXE for DOS")
  add_custom_target(zornik_dos ALL DEPENDS ${ZORNIK_DOS_EXE})
endif()
