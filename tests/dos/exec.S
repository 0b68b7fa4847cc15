# uint32_t dos_exec(const char* program, void* parameters): int 21h 4B00h.
# Returns AX, with bit 16 set when DOS reported failure. DOS may not keep
# SS:SP across the call, so they are restored from the code segment.
    .code16
    .text
    .globl dos_exec
dos_exec:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movw 24(%esp), %dx
    movw 28(%esp), %bx
    movw %ds, %ax
    movw %ax, %es
    movl %esp, %cs:saved_esp
    movw $0x4B00, %ax
    int $0x21
    movw %cs, %si
    movw %si, %ss
    movl %cs:saved_esp, %esp
    popw %es
    popw %ds
    movzwl %ax, %eax
    jnc 1f
    orl $0x10000, %eax
1:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    .data
saved_esp:
    .long 0

    .section .note.GNU-stack, "", @progbits
