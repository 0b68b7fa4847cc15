/* A .COM program: one flat image loaded at offset 100h of its segment.
   Linked as ELF, so that --gc-sections can drop what a program does not
   use; objcopy then writes the flat image. */
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    . = ALIGN(16);
    __bss_start = .;
    .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
    . = ALIGN(16);
    __bss_end = .;
    /* What DOS must grant for the program to start: image, storage and a
       stack of 768 bytes. The deepest run goes about 400 deep, and real DOS
       and its resident programs take hardware interrupts on the program's
       stack: over 256 bytes stay for them. */
    __memory_paragraphs = (__bss_end + 0x300 + 15) / 16;
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) }
}
