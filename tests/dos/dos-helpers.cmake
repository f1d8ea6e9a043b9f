# DOS helper programs of the DOSBox tests, built into build/dos/helpers/*.COM: RUNREC (run a
# program, record its exit code), RUNDUMP (the same and a dump of the text screen), MOUSEQ
# (read back the mouse driver's state), KEYS (stuff the BIOS keyboard buffer), SETCUR (put the
# cursor somewhere), RESIDENT (a resident test double on interrupt 21h: answers the presence
# call, grows the programs it is asked to run, or puts a companion beside them); and WRITEAT.EXE, TELETYPE.EXE,
# WALKDEEP.EXE, KKSTACK.EXE, ENDS.EXE, CRITERR.EXE, CRITDEEP.EXE, CRITCUT.EXE and WALKOPEN.EXE, DOS test programs built
# from the shared code.
find_program(KKORVU_HELPER_AS NAMES as REQUIRED)
find_program(KKORVU_HELPER_LD NAMES ld REQUIRED)

set(KKORVU_HELPERS_OUT ${CMAKE_BINARY_DIR}/dos/helpers)
set(KKORVU_HELPERS_SRC ${CMAKE_CURRENT_LIST_DIR}/helpers)
set(KKORVU_HELPER_FILES)

# kkorvu_dos_helper(NAME SOURCE DUMP): assembles SOURCE (GNU as, .code16) with the symbol DUMP
# and links it as the flat COM program NAME.COM at offset 100h.
function(kkorvu_dos_helper name source dump)
  set(object ${KKORVU_HELPERS_OUT}/${name}.o)
  set(program ${KKORVU_HELPERS_OUT}/${name}.COM)
  add_custom_command(OUTPUT ${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KKORVU_HELPERS_OUT}
    COMMAND ${KKORVU_HELPER_AS} --32 -I ${KKORVU_HELPERS_SRC} --defsym DUMP=${dump}
            -o ${object} ${KKORVU_HELPERS_SRC}/${source}
    COMMAND ${KKORVU_HELPER_LD} -m elf_i386 --oformat binary -Ttext 0x100 -e _start
            -o ${program} ${object}
    DEPENDS ${KKORVU_HELPERS_SRC}/${source} ${KKORVU_HELPERS_SRC}/common.inc
    COMMENT "DOS helper ${name}.COM"
    VERBATIM)
  set(KKORVU_HELPER_FILES ${KKORVU_HELPER_FILES} ${program} PARENT_SCOPE)
endfunction()

kkorvu_dos_helper(RUNREC runrec.s 0)
kkorvu_dos_helper(RUNDUMP runrec.s 1)
kkorvu_dos_helper(MOUSEQ mouseq.s 0)
kkorvu_dos_helper(KEYS keys.s 0)
kkorvu_dos_helper(SETCUR setcur.s 0)
kkorvu_dos_helper(RESIDENT resident.s 0)

add_custom_target(kkorvu_dos_helpers ALL DEPENDS ${KKORVU_HELPER_FILES})

# DOS test programs built like K-KORVU.EXE, each with its own RunProgram().
if(COMMAND kkorvu_dos_program)
  kkorvu_dos_program(WRITEAT ${CMAKE_CURRENT_LIST_DIR}/programs/writeat.cpp)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_WRITEAT)
  # TELETYPE.EXE: the console on the screen, driven by a script.
  kkorvu_dos_program(TELETYPE ${CMAKE_CURRENT_LIST_DIR}/programs/teletype.cpp)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_TELETYPE)
  # WALKDEEP.EXE: the walk of a deep tree in repair mode, with the stack's high-water mark.
  kkorvu_dos_program(WALKDEEP ${CMAKE_CURRENT_LIST_DIR}/programs/walkdeep.cpp)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_WALKDEEP)
  # KKSTACK.EXE: the driver of K-KORVU.EXE, compiled into its entry source, and the mark at
  # its end; its object is rebuilt when the driver's source changes.
  kkorvu_dos_program(KKSTACK ${CMAKE_CURRENT_LIST_DIR}/programs/kkstack.cpp)
  add_custom_command(OUTPUT ${KKORVU_DOS_OBJ_DIR}/KKSTACK/tests_dos_programs_kkstack.cpp.o APPEND
    DEPENDS ${CMAKE_SOURCE_DIR}/driver/kkorvu.cpp)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_KKSTACK)
endif()

# ENDS.EXE: the ends of the program (exit steps, fatal faults, Ctrl-C, Ctrl-Break, the vectors
# given back), one case per run.
if(COMMAND kkorvu_dos_program)
  kkorvu_dos_program(ENDS ${CMAKE_CURRENT_LIST_DIR}/programs/ends.cpp)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_ENDS)
endif()

# CRITERR.EXE: the critical-error hook and prompt through the real interrupt 24h entry, called
# as DOS calls it; CRITDEEP.EXE: the driver with a critical error at the deepest walk level.
if(COMMAND kkorvu_dos_program)
  kkorvu_dos_program(CRITERR ${CMAKE_CURRENT_LIST_DIR}/programs/criterr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/programs/critstubs.S)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_CRITERR)
  kkorvu_dos_program(CRITDEEP ${CMAKE_CURRENT_LIST_DIR}/programs/critdeep.cpp
    ${CMAKE_CURRENT_LIST_DIR}/programs/critstubs.S)
  add_custom_command(OUTPUT ${KKORVU_DOS_OBJ_DIR}/CRITDEEP/tests_dos_programs_critdeep.cpp.o APPEND
    DEPENDS ${CMAKE_SOURCE_DIR}/driver/kkorvu.cpp)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_CRITDEEP)
  # CRITCUT.EXE: the driver with a critical error at a repair's cut, and its commits counted.
  kkorvu_dos_program(CRITCUT ${CMAKE_CURRENT_LIST_DIR}/programs/critcut.cpp
    ${CMAKE_CURRENT_LIST_DIR}/programs/critstubs.S)
  add_custom_command(OUTPUT ${KKORVU_DOS_OBJ_DIR}/CRITCUT/tests_dos_programs_critcut.cpp.o APPEND
    DEPENDS ${CMAKE_SOURCE_DIR}/driver/kkorvu.cpp)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_CRITCUT)
endif()

# WALKOPEN.EXE: the driver with a filter that counts how the walk's opens name their files
# and refuses the changes of directory a test asks for.
if(COMMAND kkorvu_dos_program)
  kkorvu_dos_program(WALKOPEN ${CMAKE_CURRENT_LIST_DIR}/programs/walkopen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/programs/walkstubs.S)
  add_custom_command(OUTPUT ${KKORVU_DOS_OBJ_DIR}/WALKOPEN/tests_dos_programs_walkopen.cpp.o APPEND
    DEPENDS ${CMAKE_SOURCE_DIR}/driver/kkorvu.cpp)
  add_dependencies(kkorvu_dos_helpers kkorvu_dos_program_WALKOPEN)
endif()
