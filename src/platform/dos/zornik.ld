/* The layout of ZORNIK.EXE: one 64 KiB segment, the program segment prefix
   at 0, the image from 0x100 (code, then data), the uninitialised data after
   it, then the heap up to the stack's reserve below the top. */
ENTRY(_start)

__psp_tail = 0x80;

PHDRS
{
    code PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    } :code
    .rodata : {
        *(.rodata .rodata.*)
    } :code
    .data : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        *(.data .data.*)
    } :data
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } :data
    __heap_start = .;
    /DISCARD/ : {
        *(.note .note.*)
        *(.comment)
        *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.* .dtors .ctors)
    }
}

/* The image, its data and a stack of 8 KiB must leave room for a heap. */
ASSERT(__heap_start <= 0xC000, "ZORNIK.EXE has outgrown its 64 KiB segment")
