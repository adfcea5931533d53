/* Far transfers through LDT selector 0x4F (a flat 32-bit code segment) and back: direct
   and indirect far CALL, RETF and RETF $8, far JMP there and back, IRET there and back,
   and LES and LFS with segment pushes and pops around them. The selectors of the
   program's own segments differ between systems, so only what must agree is mixed into
   EAX: the CS seen in the far code, the offsets loaded, equality of selectors and the
   balance of ESP. */
    .text
    .globl blob_main
blob_main:
    push %ebx
    push %esi
    push %edi
    mov $1, %esi
    mov %esp, %edi              /* ESP at the start, for the balance */
    mov %cs, %ebx               /* the program's own CS */

    lcall $0x4F, $farTarget     /* 9A */
    add %esi, %esi
    xor %eax, %esi

    mov $farTarget, %edx
    mov %edx, pointer
    mov $0x4F, %edx
    mov %edx, pointer + 4
    lcall *pointer              /* FF 1D */
    add %esi, %esi
    xor %eax, %esi

    push $0x11
    push $0x22
    mov $farRelease, %edx
    mov %edx, pointer
    lcall *pointer              /* RETF $8 releases both */
    add %esi, %esi
    xor %eax, %esi

    ljmp $0x4F, $inFar          /* EA */
inFar:
    mov %cs, %eax
    mov $backHome, %edx
    mov %edx, back
    mov %ebx, back + 4
    ljmp *back                  /* FF 2D */
backHome:
    add %esi, %esi
    xor %eax, %esi

    pushf
    push $0x4F
    push $inIret
    iret
inIret:
    mov %cs, %eax
    pushf
    push %ebx
    push $afterIret
    iret
afterIret:
    add %esi, %esi
    xor %eax, %esi

    /* LES with the program's DS: ES equals DS after it. */
    mov $0x12345678, %edx
    mov %edx, pointer
    mov %ds, %edx
    mov %edx, pointer + 4
    push %es
    les pointer, %ecx
    mov %es, %eax
    pop %es
    xor %edx, %eax              /* 0 when ES took the selector */
    add %esi, %esi
    xor %eax, %esi
    add %esi, %esi
    xor %ecx, %esi

    /* LFS with the LDT selector; FS comes back through a 16-bit push and pop. */
    mov $0x00ABCDEF, %edx
    mov %edx, pointer
    mov $0x4F, %edx
    mov %edx, pointer + 4
    pushw %fs
    lfs pointer, %ecx
    mov %fs, %eax
    popw %fs
    add %esi, %esi
    xor %eax, %esi
    add %esi, %esi
    xor %ecx, %esi

    sub %esp, %edi              /* 0 when every transfer balanced the stack */
    add %esi, %esi
    xor %edi, %esi

    mov %esi, %eax
    pop %edi
    pop %esi
    pop %ebx
    ret

farTarget:
    mov %cs, %eax
    lret
farRelease:
    mov %cs, %eax
    add 8(%esp), %eax           /* the arguments above the return address */
    add 12(%esp), %eax
    lret $8

    .data
pointer:
    .long 0
    .long 0
back:
    .long 0
    .long 0

    .section .note.GNU-stack, "", @progbits
