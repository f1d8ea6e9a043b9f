/* Link map of K-KORVU.EXE: one flat tiny-model image at offset 100h of the PSP segment.
 *
 * Memory of the program's one 64 KB segment (CS = DS = ES = SS = PSP):
 *   0000h  PSP (256 bytes, DOS's)
 *   0100h  image: start-up code (.startup first), code, constant data, data  (in the file)
 *          BSS: zero-initialised data, zeroed by the start-up                (not in the file)
 *          heap: the check buffer's arena, HEAP_SIZE bytes                   (not in the file)
 *          stack: STACK_SIZE bytes (16 KB), painted by the start-up          (not in the file)
 *   _memory_end = _stack_top, at most FFF0h; the EXE header asks DOS for exactly the
 *   paragraphs from the end of the image to _memory_end and no more.
 * The link fails when anything would need start-up constructors, or when the whole does not
 * fit the segment.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

HEAP_SIZE = 0x1400;   /* 5120 bytes: the 5001-byte check buffer and a little */
STACK_SIZE = 0x4000;  /* 16 KB */

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
        . = ALIGN(2);
    }
    _image_end = .;
    .ctorcheck : {
        _constructors_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.* .preinit_array .fini_array .dtors))
        _constructors_end = .;
    }
    .bss (NOLOAD) : {
        _bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(2);
        _bss_end = .;
    }
    .heap (NOLOAD) : {
        _heap_start = .;
        . += HEAP_SIZE;
        _heap_end = .;
    }
    .stack (NOLOAD) : {
        . = ALIGN(16);
        _stack_bottom = .;
        . += STACK_SIZE;
        _stack_top = .;
    }
    _memory_end = _stack_top;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    }
}

ASSERT(_constructors_end == _constructors_start,
       "K-KORVU.EXE: start-up constructors are not supported (a global needs a constructor)")
ASSERT(_memory_end <= 0xFFF0,
       "K-KORVU.EXE: image, BSS, heap and 16 KB stack exceed the 64 KB segment")
