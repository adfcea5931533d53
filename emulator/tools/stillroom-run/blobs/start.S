/* Entry of a blob: runs blob_main and ends at blob_end, where the runner's sentinel is.
   EAX holds blob_main's result. */
    .section .text.start, "ax"
    .globl _start
_start:
    call blob_main
    jmp blob_end
