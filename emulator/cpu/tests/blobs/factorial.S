/* Recursive factorial of 0 to 12: each call builds its frame with ENTER and leaves it with
   LEAVE, and n * factorial(n - 1) is summed with LOOP, so that nothing but control
   transfers, stack operations and additions run. EAX mixes every result. */
    .text
    .globl blob_main
blob_main:
    push %ebx
    push %esi
    xor %esi, %esi
    xor %ebx, %ebx
1:  push %ebx
    call factorial
    add $4, %esp
    add %esi, %esi
    xor %eax, %esi
    inc %ebx
    cmp $13, %ebx
    jne 1b
    mov %esi, %eax
    pop %esi
    pop %ebx
    ret

/* unsigned factorial(unsigned n), cdecl. */
factorial:
    enter $4, $0
    mov 8(%ebp), %ecx
    mov %ecx, -4(%ebp)
    mov $1, %eax
    cmp $1, %ecx
    jbe 3f
    dec %ecx
    push %ecx
    call factorial
    add $4, %esp
    mov %eax, %edx
    xor %eax, %eax
    mov -4(%ebp), %ecx
2:  add %edx, %eax
    loop 2b
3:  leave
    ret

    .section .note.GNU-stack, "", @progbits
