/* System-call loops: the time of one getpid, of a small read from /dev/zero and write to
 * /dev/null, and of an open and close of /dev/null, each the median of several rounds.
 * Prints one line per loop, "NAME NS" (nanoseconds per iteration), or "NAME unavailable"
 * when the loop's files cannot be opened.
 *
 *   syscall_loops [ITERATIONS] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define ROUNDS 5

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

static int compare(const void* a, const void* b)
{
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double median(double* rounds)
{
    qsort(rounds, ROUNDS, sizeof rounds[0], compare);
    return rounds[ROUNDS / 2];
}

int main(int argc, char** argv)
{
    const long iterations = argc > 1 ? atol(argv[1]) : 100000;
    double rounds[ROUNDS];

    for (int r = 0; r < ROUNDS; r++) {
        const double start = now();
        for (long i = 0; i < iterations; i++)
            syscall(SYS_getpid);
        rounds[r] = (now() - start) / iterations;
    }
    printf("getpid %.0f\n", median(rounds));

    const int zero = open("/dev/zero", O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (zero < 0 || null < 0) {
        printf("read_write unavailable\n");
    } else {
        char buffer[16];
        for (int r = 0; r < ROUNDS; r++) {
            const double start = now();
            for (long i = 0; i < iterations; i++) {
                if (read(zero, buffer, sizeof buffer) != sizeof buffer ||
                    write(null, buffer, sizeof buffer) != sizeof buffer)
                    return 1;
            }
            rounds[r] = (now() - start) / iterations;
        }
        printf("read_write %.0f\n", median(rounds));
    }

    int opened = 1;
    for (int r = 0; r < ROUNDS && opened; r++) {
        const double start = now();
        for (long i = 0; i < iterations / 4 && opened; i++) {
            const int fd = open("/dev/null", O_RDONLY);
            opened = fd >= 0 && close(fd) == 0;
        }
        rounds[r] = (now() - start) / (iterations / 4);
    }
    if (opened)
        printf("open_close %.0f\n", median(rounds));
    else
        printf("open_close unavailable\n");
    return 0;
}
