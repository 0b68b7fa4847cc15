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

# void hook_writes(uint16_t n): from the n-th write request on handle 1 on,
# counted from the call, the n-th alone comes short, with half the bytes
# asked, as on a disk that filled and then had room again; unhook_writes()
# puts DOS's handler back.
    .globl hook_writes
hook_writes:
    movw 4(%esp), %ax
    movw %ax, %cs:writes_left
    pushw %es
    movw $0x3521, %ax
    int $0x21
    movw %bx, %cs:old_int21
    movw %es, %cs:old_int21 + 2
    popw %es
    movw $0x2521, %ax
    movw $write_hook, %dx
    int $0x21
    retl

    .globl unhook_writes
unhook_writes:
    pushw %ds
    movw $0x2521, %ax
    movw %cs:old_int21, %dx
    movw %cs:old_int21 + 2, %ds
    int $0x21
    popw %ds
    retl

write_hook:
    cmpb $0x40, %ah
    jne 1f
    cmpw $1, %bx
    jne 1f
    cmpw $0, %cs:writes_left
    je 1f
    decw %cs:writes_left
    jnz 1f
    shrw $1, %cx
1:  ljmpw *%cs:old_int21

    .data
saved_esp:
    .long 0
old_int21:
    .long 0
writes_left:
    .word 0

    .section .note.GNU-stack, "", @progbits
