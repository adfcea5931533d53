/* The same blob as a static i386 program, natively or under qemu-i386: prints what
   stillroom-run prints as EAX. */
#include <stdio.h>

unsigned blob_main(void);

int main(void)
{
    printf("eax=%08x\n", blob_main());
    return 0;
}
