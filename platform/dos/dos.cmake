# The DOS build: build/dos/K-KORVU.EXE from the shared sources and platform/dos, compiled by
# the machine's own g++ for 16-bit real mode (-m16), linked through g++ (which finishes the
# link-time optimisation) and ld into one flat tiny-model image at offset 100h
# (platform/dos/kkorvu.ld) and wrapped in an MZ header by tools/mkexe.
#
# Memory of the program (one 64 KB segment, CS = DS = ES = SS = PSP), see kkorvu.ld:
#   PSP 256 bytes | image (code, constants, data) | BSS | heap 5,120 bytes (check buffer) |
#   stack 16,384 bytes. The EXE header's minimum and maximum extra paragraphs both cover BSS,
#   heap and stack exactly, so all other memory stays free for child programs. The link fails
#   when the whole exceeds FFF0h bytes or when a global would need a constructor.
#
# Code size: every call of 16-bit code with 32-bit operands costs prefixes on each pushed
# argument, so arguments go in registers (-mregparm=3; the routines that start.S calls or
# that are written there take theirs on the stack, see AsmLinkage in dosmachine.h), the
# stack is kept aligned to 4 bytes only, no frame pointer is kept, static arrays get only
# the alignment of their type, -Oz, and the code is optimised as a whole at the link (-flto:
# the objects hold GCC's intermediate code, the link through g++ compiles it to 16-bit code).
#
# kkorvu_dos_program(NAME ENTRY_SOURCE [EXTRA_SOURCES...]) builds build/dos/NAME.EXE from the
# same objects with ENTRY_SOURCE (a .cpp defining its own RunProgram()) in place of
# driver/kkorvu.cpp, for test programs that drive single routines under DOSBox.

find_program(KKORVU_DOS_GXX NAMES g++ REQUIRED)
find_program(KKORVU_DOS_OBJCOPY NAMES objcopy REQUIRED)

set(KKORVU_DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(KKORVU_DOS_OBJ_DIR ${KKORVU_DOS_DIR}/obj)
set(KKORVU_DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/dos/kkorvu.ld)
set(KKORVU_DOS_CXXFLAGS
  -std=c++17 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -Oz
  -mregparm=3 -mpreferred-stack-boundary=2 -fomit-frame-pointer -malign-data=abi -flto
  -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics
  -fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections
  -Wall -Wextra -Wno-missing-field-initializers
  -DKKORVU_PLATFORM_DOS=1 -I${CMAKE_SOURCE_DIR})
set(KKORVU_DOS_ASFLAGS -m32 -I${CMAKE_SOURCE_DIR})

file(GLOB KKORVU_DOS_BACKEND_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/platform/dos/*.cpp ${CMAKE_SOURCE_DIR}/platform/dos/*.S)
file(GLOB_RECURSE KKORVU_DOS_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/driver/*.h ${CMAKE_SOURCE_DIR}/scan/*.h ${CMAKE_SOURCE_DIR}/residenttest/*.h
  ${CMAKE_SOURCE_DIR}/console/*.h ${CMAKE_SOURCE_DIR}/criterr/*.h ${CMAKE_SOURCE_DIR}/platform/*.h
  ${CMAKE_SOURCE_DIR}/platform/dos/*.h)

# Adds the rule compiling SOURCE into an object under OBJ_DIR; the object's path in OUT_VAR.
function(kkorvu_dos_compile SOURCE OBJ_DIR OUT_VAR)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${SOURCE})
  string(REGEX REPLACE "^\\.\\./" "" relative "${relative}")
  string(REPLACE "/" "_" stem "${relative}")
  string(REPLACE ".." "up" stem "${stem}")
  set(object ${OBJ_DIR}/${stem}.o)
  get_filename_component(extension ${SOURCE} EXT)
  if(extension STREQUAL ".S")
    set(command ${KKORVU_DOS_GXX} ${KKORVU_DOS_ASFLAGS} -c ${SOURCE} -o ${object})
  else()
    set(command ${KKORVU_DOS_GXX} ${KKORVU_DOS_CXXFLAGS} -c ${SOURCE} -o ${object})
  endif()
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OBJ_DIR}
    COMMAND ${command}
    DEPENDS ${SOURCE} ${KKORVU_DOS_HEADERS}
    COMMENT "DOS: compiling ${relative}"
    VERBATIM)
  set(${OUT_VAR} ${object} PARENT_SCOPE)
endfunction()

# The objects of every DOS program: the shared code without the driver's entry, the backend.
set(KKORVU_DOS_DRIVER_SOURCE ${CMAKE_SOURCE_DIR}/driver/kkorvu.cpp)
set(KKORVU_DOS_COMMON_SOURCES ${KKORVU_SHARED_SOURCES} ${KKORVU_DOS_BACKEND_SOURCES})
list(REMOVE_ITEM KKORVU_DOS_COMMON_SOURCES ${KKORVU_DOS_DRIVER_SOURCE})
set(KKORVU_DOS_COMMON_OBJECTS)
foreach(source ${KKORVU_DOS_COMMON_SOURCES})
  kkorvu_dos_compile(${source} ${KKORVU_DOS_OBJ_DIR} object)
  list(APPEND KKORVU_DOS_COMMON_OBJECTS ${object})
endforeach()
add_custom_target(kkorvu_dos_objects DEPENDS ${KKORVU_DOS_COMMON_OBJECTS})

# Links the objects into build/dos/NAME.EXE (with NAME.elf, NAME.bin and NAME.map beside it).
function(kkorvu_dos_link NAME TARGET)
  set(elf ${KKORVU_DOS_DIR}/${NAME}.elf)
  set(bin ${KKORVU_DOS_DIR}/${NAME}.bin)
  set(exe ${KKORVU_DOS_DIR}/${NAME}.EXE)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${KKORVU_DOS_GXX} ${KKORVU_DOS_CXXFLAGS} -no-pie -Wl,-m,elf_i386 -Wl,-T,${KKORVU_DOS_LINKER_SCRIPT}
            -Wl,--gc-sections -Wl,--no-warn-rwx-segments -Wl,--build-id=none
            -Wl,-Map,${KKORVU_DOS_DIR}/${NAME}.map -o ${elf} ${ARGN}
    COMMAND ${KKORVU_DOS_OBJCOPY} -O binary ${elf} ${bin}
    COMMAND $<TARGET_FILE:mkexe> ${bin} ${exe}
    DEPENDS ${ARGN} ${KKORVU_DOS_LINKER_SCRIPT} mkexe
    COMMENT "DOS: linking ${NAME}.EXE"
    VERBATIM)
  add_custom_target(${TARGET} ALL DEPENDS ${exe})
  add_dependencies(${TARGET} kkorvu_dos_objects mkexe)
endfunction()

set(KKORVU_DOS_DRIVER_OBJECTS)
if(EXISTS ${KKORVU_DOS_DRIVER_SOURCE})
  kkorvu_dos_compile(${KKORVU_DOS_DRIVER_SOURCE} ${KKORVU_DOS_OBJ_DIR} KKORVU_DOS_DRIVER_OBJECTS)
endif()
kkorvu_dos_link(K-KORVU kkorvu_dos ${KKORVU_DOS_COMMON_OBJECTS} ${KKORVU_DOS_DRIVER_OBJECTS})

# build/dos/NAME.EXE: a DOS test program whose ENTRY_SOURCE defines RunProgram().
function(kkorvu_dos_program NAME ENTRY_SOURCE)
  get_filename_component(entry ${ENTRY_SOURCE} ABSOLUTE)
  set(objects)
  foreach(source ${entry} ${ARGN})
    get_filename_component(absolute ${source} ABSOLUTE)
    kkorvu_dos_compile(${absolute} ${KKORVU_DOS_OBJ_DIR}/${NAME} object)
    list(APPEND objects ${object})
  endforeach()
  kkorvu_dos_link(${NAME} kkorvu_dos_program_${NAME} ${KKORVU_DOS_COMMON_OBJECTS} ${objects})
endfunction()
