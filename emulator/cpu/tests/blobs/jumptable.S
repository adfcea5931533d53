/* A jump table: jmp *table(,%eax,4) over a pseudo-random sequence of eight cases, a
   thousand times. EAX is the value the cases worked on. */
    .text
    .globl blob_main
blob_main:
    push %esi
    push %edi
    mov $1, %esi                /* the value */
    mov $7, %edi                /* the generator: seed * 5 + 3 */
    mov $1000, %ecx
1:  mov %edi, %edx
    add %edi, %edi
    add %edi, %edi
    add %edx, %edi
    add $3, %edi
    mov %edi, %eax
    and $7, %eax
    jmp *table(,%eax,4)         /* FF 24 85 */
case0:
    add $1, %esi
    jmp 2f
case1:
    mov %esi, %edx
    add %esi, %esi
    add %edx, %esi
    jmp 2f
case2:
    xor $0x5A5A, %esi
    jmp 2f
case3:
    sub $7, %esi
    jmp 2f
case4:
    add %esi, %esi
    jmp 2f
case5:
    not %esi
    jmp 2f
case6:
    neg %esi
    jmp 2f
case7:
    add $0x1234, %esi
2:  dec %ecx
    jnz 1b
    mov %esi, %eax
    pop %edi
    pop %esi
    ret

    .section .rodata
    .balign 4
table:
    .long case0, case1, case2, case3, case4, case5, case6, case7

    .section .note.GNU-stack, "", @progbits
