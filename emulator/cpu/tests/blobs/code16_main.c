/* The 16-bit code blob as a static i386 program: LDT entry 8 (selector 0x47) is made a
   16-bit code segment based at the blob's 16-bit code with modify_ldt, as the emulator's
   test gives its thread, and the result the blob leaves in EAX is printed. */
#include <asm/ldt.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

unsigned blob_main(void);
extern char code16[];

int main(void)
{
    struct user_desc d;
    memset(&d, 0, sizeof d);
    d.entry_number = 8;
    d.base_addr = (uint32_t)code16;
    d.limit = 0xFFFF;
    d.contents = 2;
    d.useable = 1;
    if (syscall(SYS_modify_ldt, 1, &d, sizeof d) != 0) {
        printf("modify_ldt failed\n");
        return 1;
    }
    printf("eax=%08x\n", blob_main());
    return 0;
}
