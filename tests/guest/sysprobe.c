/* Reports what a program learns from the kernel at start and from the calls a static
 * program makes: its arguments and environment, the auxiliary vector, uname, its ids,
 * getrandom, the program break, anonymous mappings and the clocks. Built for i386 (run
 * under the emulator) and for the host (run on this machine's kernel), the two reports
 * must be equal, so it prints no value that differs between them by nature (addresses,
 * random bytes, times, the machine name): for those it prints what holds for them.
 *
 * Every report line begins with "probe: ". The program exits with the status given as
 * its first argument. Only environment entries beginning with "PROBE_" are printed. */
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static const char* yes(int condition)
{
    return condition ? "yes" : "no";
}

static void arguments(int argc, char** argv)
{
    const char* slash = strrchr(argv[0], '/');
    printf("probe: argc %d, program %s\n", argc, slash ? slash + 1 : argv[0]);
    for (int i = 1; i < argc; i++)
        printf("probe: argv[%d] \"%s\"\n", i, argv[i]);
    printf("probe: argv[argc] is null: %s\n", yes(argv[argc] == NULL));
    for (char** entry = environ; *entry; entry++) {
        if (strncmp(*entry, "PROBE_", 6) == 0)
            printf("probe: env %s\n", *entry);
    }
}

static void auxiliaryVector(void)
{
    printf("probe: AT_PAGESZ %lu\n", getauxval(AT_PAGESZ));
    printf("probe: AT_CLKTCK %lu\n", getauxval(AT_CLKTCK));
    printf("probe: AT_SECURE %lu\n", getauxval(AT_SECURE));
    printf("probe: AT_UID %lu AT_EUID %lu AT_GID %lu AT_EGID %lu\n", getauxval(AT_UID),
           getauxval(AT_EUID), getauxval(AT_GID), getauxval(AT_EGID));
    printf("probe: AT_PHENT is the size of a program header: %s\n",
           yes(getauxval(AT_PHENT) == sizeof(ElfW(Phdr))));

    /* AT_PHDR and AT_PHNUM describe this program: a loadable segment holds AT_ENTRY. */
    const ElfW(Phdr)* headers = (const ElfW(Phdr)*)getauxval(AT_PHDR);
    const unsigned long count = getauxval(AT_PHNUM);
    const uintptr_t entry = getauxval(AT_ENTRY);
    int entryLoaded = 0;
    int loads = 0;
    for (unsigned long i = 0; headers && i < count; i++) {
        if (headers[i].p_type != PT_LOAD)
            continue;
        loads++;
        if (entry >= headers[i].p_vaddr && entry < headers[i].p_vaddr + headers[i].p_memsz)
            entryLoaded = 1;
    }
    printf("probe: program headers at AT_PHDR have loadable segments: %s\n", yes(loads > 0));
    printf("probe: AT_ENTRY lies in a loadable segment: %s\n", yes(entryLoaded));

    const unsigned char* random = (const unsigned char*)getauxval(AT_RANDOM);
    int nonZero = 0;
    for (int i = 0; random && i < 16; i++)
        nonZero |= random[i];
    printf("probe: AT_RANDOM points to bytes that are not all zero: %s\n", yes(nonZero));
    const char* platform = (const char*)getauxval(AT_PLATFORM);
    printf("probe: AT_PLATFORM is a name: %s\n", yes(platform && platform[0]));
}

static void identity(void)
{
    struct utsname names;
    printf("probe: uname %d, sysname %s\n", uname(&names), names.sysname);
    printf("probe: uid %d euid %d gid %d egid %d\n", (int)getuid(), (int)geteuid(),
           (int)getgid(), (int)getegid());
    printf("probe: getpid and gettid are ids: %s\n", yes(getpid() > 0 && gettid() > 0));
    printf("probe: getppid is a process: %s\n", yes(getppid() > 0));
}

static void randomBytes(void)
{
    unsigned char a[64];
    unsigned char b[64];
    printf("probe: getrandom 0 bytes: %zd\n", getrandom(a, 0, 0));
    printf("probe: getrandom 64 bytes: %zd\n", getrandom(a, sizeof a, 0));
    printf("probe: getrandom 64 more bytes: %zd\n", getrandom(b, sizeof b, GRND_NONBLOCK));
    printf("probe: the two draws differ: %s\n", yes(memcmp(a, b, sizeof a) != 0));
}

static void programBreak(void)
{
    const long page = sysconf(_SC_PAGESIZE);
    char* start = sbrk(0);
    char* grown = sbrk(3 * page + 100);
    char* end = sbrk(0);
    printf("probe: sbrk grows from the old break: %s\n", yes(grown == start));
    printf("probe: the break moved by %ld\n", (long)(end - start));
    memset(start, 0x5A, 3 * page + 100);
    printf("probe: the new memory holds what was written: %s\n",
           yes(start[0] == 0x5A && start[3 * page + 99] == 0x5A));

    char* before = sbrk(-2 * page);
    printf("probe: shrinking returns the old break: %s\n", yes(before == end));
    printf("probe: after shrinking the break is not above where it was: %s\n",
           yes((char*)sbrk(0) <= end));
    char* again = sbrk(page);
    printf("probe: growing again succeeds: %s\n", yes(again != (void*)-1));
    again[page - 1] = 1;

    /* A mapping just above the break: growing over it is refused and the break stays. */
    char* top = sbrk(0);
    char* pageAbove = (char*)(((uintptr_t)top + page - 1) & ~(uintptr_t)(page - 1)) + 2 * page;
    void* blocker = mmap(pageAbove, page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    printf("probe: a page mapped above the break: %s\n", yes(blocker == pageAbove));
    errno = 0;
    void* refused = sbrk(16 * page);
    printf("probe: growing over it: %s, %s\n", refused == (void*)-1 ? "refused" : "granted",
           strerror(errno));
    printf("probe: the break stayed: %s\n", yes(sbrk(0) == top));
    munmap(blocker, page);
}

static void mappings(void)
{
    const long page = sysconf(_SC_PAGESIZE);
    /* At an address of the lower half, where both kernels leave room. */
    char* map = mmap((void*)0x30000000, 3 * page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    printf("probe: mmap of 3 pages: %s\n", yes(map != MAP_FAILED));
    printf("probe: fresh pages read zero: %s\n", yes(map[0] == 0 && map[3 * page - 1] == 0));
    map[page] = 7;
    errno = 0;
    void* again = mmap(map, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
    printf("probe: mapping over it without replacing: %s\n",
           again == MAP_FAILED ? strerror(errno) : "mapped");
    errno = 0;
    const int inside = munmap(map + 1, page);
    printf("probe: munmap inside a page: %d %s\n", inside, strerror(errno));
    printf("probe: munmap of the middle page: %d\n", munmap(map + page, page));
    printf("probe: munmap of the rest: %d\n", munmap(map, 3 * page));
    errno = 0;
    void* none = mmap(NULL, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    printf("probe: mmap of 0 bytes: %s\n", none == MAP_FAILED ? strerror(errno) : "mapped");
}

static void clocks(void)
{
    struct timespec a;
    struct timespec b;
    const int first = clock_gettime(CLOCK_MONOTONIC, &a);
    volatile unsigned spin = 0;
    for (unsigned i = 0; i < 100000; i++)
        spin += i;
    const int second = clock_gettime(CLOCK_MONOTONIC, &b);
    printf("probe: clock_gettime(CLOCK_MONOTONIC) %d %d\n", first, second);
    printf("probe: the monotonic clock does not go back: %s\n",
           yes(b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec >= a.tv_nsec)));
    printf("probe: nanoseconds below a second: %s\n", yes(a.tv_nsec < 1000000000));
    struct timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    const time_t now = time(NULL);
    printf("probe: time() agrees with CLOCK_REALTIME: %s\n",
           yes(now - real.tv_sec >= 0 && now - real.tv_sec <= 2));
}

int main(int argc, char** argv)
{
    arguments(argc, argv);
    auxiliaryVector();
    identity();
    randomBytes();
    programBreak();
    mappings();
    clocks();
    fflush(stdout);
    return argc > 1 ? atoi(argv[1]) : 0;
}
