/* The layout of ZORNIK.EXE: an MZ header that has DOS load the image at
   offset 0x100 of the program's own segment, with CS = SS = the program
   segment prefix, as a tiny-model program; then the code, the data, the
   uninitialised data and the stack's reserve. That is the program's near
   segment, and the header asks for it exactly (minimum = maximum
   allocation): everything the program keeps beyond it lives in the store
   that it takes from DOS. */
ENTRY(_start)

__psp_tail = 0x80;
/* Room for every call chain below main: a walk 32 directories deep (the
   most that a 64-character current directory allows) with a search record
   per level, a maintenance check at the bottom, DOS and the BIOS. */
__stack_reserve = 8192;

PHDRS
{
    code PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0x100 - 0x20;
    .header : {
        SHORT(0x5A4D)                       /* "MZ" */
        SHORT(__file_bytes % 512)           /* bytes in the last page */
        SHORT((__file_bytes + 511) / 512)   /* pages of 512 bytes */
        SHORT(0)                            /* relocations */
        SHORT(2)                            /* header paragraphs */
        SHORT(__extra_paragraphs)           /* minimum allocation */
        SHORT(__extra_paragraphs)           /* maximum allocation */
        SHORT(0xFFF0)                       /* SS, from the load segment: the PSP */
        SHORT(__near_top)                   /* SP */
        SHORT(0)                            /* checksum */
        SHORT(_start)                       /* IP */
        SHORT(0xFFF0)                       /* CS, from the load segment: the PSP */
        SHORT(0x1C)                         /* relocation table */
        SHORT(0)                            /* overlay */
        LONG(0)
    } :code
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
    __image_end = .;
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } :data
    __near_top = ALIGN(__bss_end + __stack_reserve, 16);
    /DISCARD/ : {
        *(.note .note.*)
        *(.comment)
        *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.* .dtors .ctors)
    }
}

/* What the header says: the file holds the header and the image; DOS adds
   to the image (rounded up to paragraphs) the paragraphs that complete the
   near segment. */
__file_bytes = __image_end - (0x100 - 0x20);
__near_paragraphs = __near_top / 16;
__extra_paragraphs = __near_paragraphs - 0x10 - (__image_end - 0x100 + 15) / 16;

ASSERT(__near_top <= 0xFFF0, "ZORNIK.EXE has outgrown its 64 KiB segment")
