# Entry of a .COM program. DOS sets CS = DS = ES = SS and only SP, at FFFEh
# whatever the block it granted, while the code clang emits for 16-bit mode
# uses 386 instructions and addresses through ESP. So the first
# instructions run on any processor: they move the stack to the top of the
# block (or of the 64 KB segment, whichever is lower) before the first push,
# tell an 8086 or a 286 to stop, then check that the memory DOS granted
# holds the image, its storage and a stack before any of that storage is
# touched. Every path, the refusals too, runs on that stack. Interrupts stay
# off until it is in place: in a block under 64 KB, DOS's stack lies past
# the block, and a timer interrupt taken there writes its frame and the
# BIOS handler's pushes over the memory beyond.
    .code16
    .section .start, "ax"
    .globl _start
_start:
    cli
    movw 2, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $0x1000, %ax
    jb 1f
    xorw %ax, %ax           # the whole segment: the first push lands at FFFEh
1:  movb $4, %cl
    shlw %cl, %ax
    movw %ax, %sp
    sti
    # An 8086 keeps flags bits 12 to 15 set; a 286 in real mode keeps them clear.
    pushfw
    popw %ax
    movw %ax, %cx
    andw $0x0FFF, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
#ifdef KIT_PRETEND_8086
    orw $0xF000, %ax
#endif
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je old_processor
    movw %cx, %ax
    orw $0x7000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
#ifdef KIT_PRETEND_286
    andw $0x0FFF, %ax
#endif
    pushw %cx
    popfw
    testw $0x7000, %ax
    jz old_processor

    movzwl %sp, %esp
    cld
    # Paragraphs granted from the prefix on, the word at offset 2 being the
    # segment just past them; 1000h or more is the whole 64 KB segment.
    movw 2, %ax
    movw %cs, %bx
    subw %bx, %ax
    jb short_of_memory
    cmpw $0x1000, %ax
    jae memory_fits
    cmpw $__memory_paragraphs, %ax
    jb short_of_memory
memory_fits:
    # Storage without an initial value starts as zeros.
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    # A standard handle closed at start stays closed (the backend answers it
    # as closed), and no file the run opens may take its number, which DOS
    # hands out first as the lowest free one: NUL is opened onto it, lowest
    # handle first, so that each open lands on the number being held. NUL
    # takes DOS's own console calls on that handle too. Where even NUL
    # cannot be opened, no file can be either.
    xorw %bx, %bx
hold_handle:
    movw $0x4400, %ax
    int $0x21
    jnc next_handle
    cmpw $6, %ax
    jne next_handle
    btsw %bx, closed_at_start
    movw $0x3D00, %ax
    movw $null_device, %dx
    int $0x21
next_handle:
    incw %bx
    cmpw $3, %bx
    jb hold_handle
    calll _Z13program_startv
    int $0x20

short_of_memory:
    calll _Z18program_low_memoryv
    int $0x20

old_processor:
    pushw %cx
    popfw
    movw $0x4000, %ax
    movw $2, %bx
    movw $old_processor_message_end - old_processor_message, %cx
    movw $old_processor_message, %dx
    int $0x21
    movw $0x4C01, %ax
    int $0x21

null_device:
    .asciz "NUL"

old_processor_message:
    .ascii "This program needs a 386 or later.\r\n"
old_processor_message_end:

    .section .bss
    .globl closed_at_start
closed_at_start:
    .word 0

    .section .note.GNU-stack, "", @progbits
