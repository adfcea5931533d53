/* The far-transfer blob as a static i386 program: LDT entry 9 (selector 0x4F) is made a
   flat 32-bit code segment with modify_ldt, as the emulator's test gives its thread, and
   the result the blob leaves in EAX is printed. */
#include <asm/ldt.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

unsigned blob_main(void);

int main(void)
{
    struct user_desc d;
    memset(&d, 0, sizeof d);
    d.entry_number = 9;
    d.base_addr = 0;
    d.limit = 0xFFFFF;
    d.seg_32bit = 1;
    d.contents = 2;
    d.limit_in_pages = 1;
    d.useable = 1;
    if (syscall(SYS_modify_ldt, 1, &d, sizeof d) != 0) {
        printf("modify_ldt failed\n");
        return 1;
    }
    printf("eax=%08x\n", blob_main());
    return 0;
}
