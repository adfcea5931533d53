/* Nested counted loops with a data-dependent branch inside: the backward branches run
   tens of thousands of times from their target slots. EAX is the sum. */
    .text
    .globl blob_main
blob_main:
    push %ebx
    xor %eax, %eax              /* the sum */
    xor %ecx, %ecx              /* i */
1:  xor %edx, %edx              /* j */
    cmp %ecx, %edx
    jae 4f
2:  mov %ecx, %ebx
    xor %edx, %ebx
    test $4, %ebx
    jz 3f
    add %ecx, %eax
    add %edx, %eax
    jmp 5f
3:  sub %edx, %eax
    xor %ecx, %eax
5:  inc %edx
    cmp %ecx, %edx
    jb 2b
4:  inc %ecx
    cmp $300, %ecx
    jb 1b
    pop %ebx
    ret

    .section .note.GNU-stack, "", @progbits
