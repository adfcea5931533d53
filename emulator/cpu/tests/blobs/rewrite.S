/* Code rewritten at a branch target: the JMP's target slot holds the decoded op of
   "add $1, %ebx"; each round the program raises that immediate, so the rounds add 1, 2
   and 3 only when the new bytes are decoded and run. EAX = 6. */
    .text
    .globl blob_main
blob_main:
    push %ebx
    xor %ebx, %ebx
    mov $3, %ecx
1:  jmp target
back:
    addb $1, target + 2
    dec %ecx
    jnz 1b
    mov %ebx, %eax
    pop %ebx
    ret
target:
    add $1, %ebx                /* 83 C3 01 */
    jmp back

    .section .note.GNU-stack, "", @progbits
