/* A numeric loop on the x87: for k = COUNT down to 1, s1 += 1 / k^2 and s2 += sqrt(k),
   in double precision (precision control 53 bits, every exception masked, round to
   nearest), so that the host, qemu-i386 and the interpreter's unit agree to the bit.
   EAX = round(s1 * 1e9) + the low 32 bits of round(s2). Besides the x87 it needs only
   MOV, ADD, SUB, DEC and JNZ. */
    .set COUNT, 20000000
    .text
    .globl blob_main
blob_main:
    sub $12, %esp
    mov $0x027F, %eax
    mov %eax, (%esp)
    fldcw (%esp)
    fldz                    /* s2 */
    fldz                    /* s1, s2 */
    mov $COUNT, %ecx
1:  mov %ecx, (%esp)
    fildl (%esp)            /* k, s1, s2 */
    fld %st(0)              /* k, k, s1, s2 */
    fsqrt                   /* sqrt(k), k, s1, s2 */
    faddp %st, %st(3)       /* k, s1, s2 + sqrt(k) */
    fmul %st(0), %st        /* k^2, s1, s2 */
    fld1                    /* 1, k^2, s1, s2 */
    .byte 0xDE, 0xF1        /* fdivrp st(1), st: 1 / k^2, s1, s2 */
    faddp                   /* s1 + 1 / k^2, s2 */
    dec %ecx
    jnz 1b
    mov $1000000000, %eax
    mov %eax, (%esp)
    fildl (%esp)            /* 1e9, s1, s2 */
    fmulp                   /* s1 * 1e9, s2 */
    fistpl (%esp)
    fistpll 4(%esp)
    mov (%esp), %eax
    add 4(%esp), %eax
    add $12, %esp
    ret

    .section .note.GNU-stack, "", @progbits
