/* A program with no C library: system calls made with INT 0x80 by hand. A number the
 * kernel does not have (500) and an empty one (222) must give -ENOSYS (-38); then
 * exit_group ends the program with status 42. Status 1 tells that an answer was wrong. */
    .text
    .globl _start
_start:
    movl $500, %eax
    int $0x80
    cmpl $-38, %eax
    jne wrong
    movl $222, %eax
    int $0x80
    cmpl $-38, %eax
    jne wrong
    movl $252, %eax
    movl $42, %ebx
    int $0x80
wrong:
    movl $252, %eax
    movl $1, %ebx
    int $0x80
    .section .note.GNU-stack, "", @progbits
