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
    src/platform/dos/interrupts.cpp
    src/platform/dos/services.cpp
    src/platform/dos/process.cpp
    src/platform/dos/store.cpp
    src/platform/dos/strings.cpp
    src/platform/dos/disk.cpp
    src/platform/dos/search.cpp
    src/platform/dos/purge.cpp
    src/platform/dos/listing.cpp
    src/platform/dos/raw.cpp
    ${ZORNIK_PLATFORM_SOURCES}
    src/platform/dos/console.cpp
    src/platform/dos/nohost.cpp
    src/platform/dos/stack.cpp
  )

  # The compile options replace those that the targets of this folder
  # inherit (the sanitizers above all): nothing of the host's runtime may
  # come in.
  set(ZORNIK_DOS_OPTIONS
    -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib
    -nostdinc -nostdinc++ -fno-pic -fno-pie -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
    -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections
    -fno-sanitize=all -O2 -Wall -Wextra
    # Four streams of 512 bytes: the one segment holds code, data and stack.
    -DZORNIK_STREAMS=4 -DZORNIK_STREAM_BUFFER=512)
  if(ZORNIK_WERROR)
    list(APPEND ZORNIK_DOS_OPTIONS -Werror)
  endif()
  set(ZORNIK_DOS_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/dos/zornik.ld)

  # zornik_dos_program(TARGET FILE SOURCES...): a flat DOS program FILE in
  # the build folder, made by TARGET from SOURCES and the platform layer.
  function(zornik_dos_program target file)
    add_library(${target}_objects OBJECT ${ARGN} ${ZORNIK_DOS_SOURCES})
    target_include_directories(${target}_objects PRIVATE src)
    set_property(TARGET ${target}_objects PROPERTY COMPILE_OPTIONS ${ZORNIK_DOS_OPTIONS})
    set(elf ${CMAKE_CURRENT_BINARY_DIR}/${target}.elf)
    set(exe ${CMAKE_CURRENT_BINARY_DIR}/${file})
    add_custom_command(
      OUTPUT ${exe}
      COMMAND ${ZORNIK_DOS_LD} -m elf_i386 -nostdlib --gc-sections
              -T ${ZORNIK_DOS_SCRIPT} -Map=${CMAKE_CURRENT_BINARY_DIR}/${target}.map
              -o ${elf} $<TARGET_OBJECTS:${target}_objects>
      COMMAND ${ZORNIK_DOS_OBJCOPY} -O binary ${elf} ${exe}
      DEPENDS ${target}_objects $<TARGET_OBJECTS:${target}_objects> ${ZORNIK_DOS_SCRIPT}
      COMMAND_EXPAND_LISTS
      VERBATIM
      COMMENT "Linking ${file} for DOS")
    add_custom_target(${target} ALL DEPENDS ${exe})
  endfunction()

  zornik_dos_program(zornik_dos ZORNIK.EXE ${ZORNIK_CORE_SOURCES} src/control/main.cpp)
  # The same program for the DOS suite's stack cases: it paints its stack
  # at the start and says at the end how much of it was never used.
  zornik_dos_program(zornik_dos_stack ZSTACK.EXE ${ZORNIK_CORE_SOURCES} src/control/main.cpp)
  target_compile_definitions(zornik_dos_stack_objects PRIVATE ZORNIK_STACK_REPORT)
  # The DOS suite's screen reader and its checks of the platform layer.
  zornik_dos_program(zornik_dos_screen SCREEN.COM tests/dos/screen.cpp)
  zornik_dos_program(zornik_dos_layer LAYER.COM tests/dos/layer.cpp)

  include(cmake/dos_release.cmake)
endif()
