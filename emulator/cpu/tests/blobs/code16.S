/* The transfers of 16-bit code: a 32-bit far call enters a 16-bit code segment (LDT
   entry 8, selector 0x47, whose base is code16) that calls and jumps by rel16, through a
   register and through memory, near and far, returns with RET, RET $2, RETF and RETF $2,
   and goes back with a 32-bit RETF. BX collects which routines ran and which jumps were skipped; EAX = BX. The
   segment's base is found in the image after the marker "C16:". */
    .text
    .globl blob_main
blob_main:
    xor %eax, %eax
    lcall $0x47, $0
    ret

    .globl code16
code16:
    .code16
    xor %bx, %bx
    call sub1                           /* E8 rel16 */
    xor %ax, %ax
    add $(sub2 - code16), %ax
    call *%ax                           /* FF D0 */
    call *%cs:(pointer1 - code16)       /* 2E FF 16 */
    push $5
    call sub3                           /* releases the 5 with ret $2 */
    .byte 0xE9                          /* jmp rel16 */
    .word 1f - (. + 2)
    add $0x100, %bx
1:  xor %ax, %ax
    add $(2f - code16), %ax
    jmp *%ax                            /* FF E0 */
    add $0x200, %bx
2:  jmp *%cs:(pointer2 - code16)        /* 2E FF 26 */
    add $0x400, %bx
3:  lcall $0x47, $(sub5 - code16)       /* 9A: 16-bit far call */
    lcall *%cs:(farPointer1 - code16)   /* 2E FF 1E */
    push $7
    lcall $0x47, $(sub6 - code16)       /* releases the 7 with lret $2 */
    ljmp $0x47, $(4f - code16)          /* EA: 16-bit far jump */
    add $0x800, %bx
4:  ljmp *%cs:(farPointer2 - code16)    /* 2E FF 2E */
    add $0x1000, %bx
5:  xor %ax, %ax
    add %bx, %ax
    lretl                               /* 66 CB */
sub1:
    add $1, %bx
    ret                                 /* C3 */
sub2:
    add $2, %bx
    ret
sub3:
    add $4, %bx
    ret $2                              /* C2 02 00 */
sub4:
    add $8, %bx
    ret
sub5:
    add $16, %bx
    lret                                /* CB */
sub6:
    add $32, %bx
    lret $2                             /* CA 02 00 */
pointer1:
    .word sub4 - code16
pointer2:
    .word 3b - code16
farPointer1:
    .word sub5 - code16, 0x47
farPointer2:
    .word 5b - code16, 0x47
    .code32

    .section .rodata
    .ascii "C16:"
    .long code16

    .section .note.GNU-stack, "", @progbits
