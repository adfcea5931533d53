/* The loop of the interpreter's first test, long enough to time: EAX = 5 + 7 * count. */
    .text
    .globl blob_main
blob_main:
    mov $5, %eax
    mov $200000000, %ecx
1:  add $7, %eax
    dec %ecx
    jnz 1b
    ret
