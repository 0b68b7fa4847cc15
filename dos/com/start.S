# Entry of a .COM program: DOS sets CS = DS = ES = SS and only SP, while the
# code clang emits for 16-bit mode addresses through ESP and 32-bit registers.
    .code16
    .section .start, "ax"
    .globl _start
_start:
    movzwl %sp, %esp
    cld
    # Storage without an initial value starts as zeros.
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll _Z13program_startv
    int $0x20
