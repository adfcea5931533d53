/* Indirect near calls and jumps: through a register, through a table in memory, through
   the return address slot itself (call *(%esp) reads its target before it pushes), and
   callees that release their argument with ret $4. The result mixes every return. */
    .text
    .globl blob_main
blob_main:
    push %ebx
    push %esi
    push %edi
    mov $1, %esi                /* the running mix */
    xor %ebx, %ebx
1:  mov table(,%ebx,4), %eax
    push %esi
    call *%eax                  /* FF D0 */
    add %esi, %esi
    xor %eax, %esi
    push %esi
    call *table(,%ebx,4)        /* FF 14 9D */
    add %esi, %esi
    xor %eax, %esi
    inc %ebx
    cmp $4, %ebx
    jne 1b

    /* call *(%esp): the callee's address is the top slot; the callee releases it as its
       argument (which, being a code address, it does not use). */
    push $answer
    call *(%esp)
    add %esi, %esi
    xor %eax, %esi

    /* jmp through a register and through memory. */
    mov $2f, %eax
    jmp *%eax                   /* FF E0 */
    add $1000, %esi             /* skipped */
2:  mov $3, %ebx
    jmp *jumps(,%ebx,4)         /* FF 24 9D */
    add $2000, %esi             /* skipped */
3:  add $17, %esi

    mov %esi, %eax
    pop %edi
    pop %esi
    pop %ebx
    ret

/* Callees: one argument on the stack, released by ret $4. */
plus1:
    mov 4(%esp), %eax
    inc %eax
    ret $4
twice:
    mov 4(%esp), %eax
    add %eax, %eax
    ret $4
flip:
    mov 4(%esp), %eax
    xor $0x55AA, %eax
    ret $4
times5:
    mov 4(%esp), %eax
    mov %eax, %edx
    add %eax, %eax
    add %eax, %eax
    add %edx, %eax
    add %esi, %eax
    ret $4

answer:
    mov $42, %eax
    add %esi, %eax
    ret $4

    .section .rodata
    .balign 4
table:
    .long plus1, twice, flip, times5
jumps:
    .long 0, 0, 0, 3b

    .section .note.GNU-stack, "", @progbits
