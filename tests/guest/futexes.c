/* The futex call itself: a wait whose time-out expires, a wait whose value differs, wakes
   chosen by bitset, and a compare-and-requeue that wakes one waiter and moves the others.
   Prints what each call answered; the same source built for this machine prints the
   same. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long futex(unsigned *word, int op, unsigned value, const struct timespec *timeout,
                  unsigned *word2, unsigned value3)
{
    return syscall(SYS_futex, word, op, value, timeout, word2, value3);
}

/* A call's result, or the name of its error. */
static const char *answer(long result, char *buffer, size_t size)
{
    if (result >= 0) {
        snprintf(buffer, size, "%ld", result);
        return buffer;
    }
    switch (errno) {
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case EAGAIN:
        return "EAGAIN";
    case EINVAL:
        return "EINVAL";
    default:
        return strerror(errno);
    }
}

static void show(const char *what, long result)
{
    char buffer[32];
    printf("%s: %s\n", what, answer(result, buffer, sizeof buffer));
}

static void pause_ms(int ms)
{
    struct timespec t = {0, ms * 1000000L};
    nanosleep(&t, NULL);
}

/* ---- time-outs and values */

static void timeouts(void)
{
    unsigned word = 3;
    struct timespec shortWait = {0, 20 * 1000000L};
    show("wait with a time-out", futex(&word, FUTEX_WAIT_PRIVATE, 3, &shortWait, NULL, 0));
    struct timespec none = {0, 0};
    show("wait with a zero time-out", futex(&word, FUTEX_WAIT_PRIVATE, 3, &none, NULL, 0));
    show("wait on another value", futex(&word, FUTEX_WAIT_PRIVATE, 4, NULL, NULL, 0));
    show("shared wait on another value", futex(&word, FUTEX_WAIT, 4, NULL, NULL, 0));
    /* An absolute time already past on the wall clock. */
    struct timespec past;
    clock_gettime(CLOCK_REALTIME, &past);
    past.tv_sec -= 1;
    show("bitset wait until a past time",
         futex(&word, FUTEX_WAIT_BITSET_PRIVATE | FUTEX_CLOCK_REALTIME, 3, &past, NULL,
               FUTEX_BITSET_MATCH_ANY));
    show("wake without waiters", futex(&word, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0));
    show("bitset wait with an empty bitset",
         futex(&word, FUTEX_WAIT_BITSET_PRIVATE, 3, NULL, NULL, 0));
}

/* ---- wakes by bitset */

struct Waiter {
    unsigned *word;
    unsigned mask;
    volatile int *phase;
    int wokenIn;
};

static volatile int phase;
static unsigned bitsetWord;

static void *bitsetWaiter(void *argument)
{
    struct Waiter *waiter = argument;
    while (futex(waiter->word, FUTEX_WAIT_BITSET_PRIVATE, 0, NULL, NULL, waiter->mask) != 0)
        ;
    waiter->wokenIn = __atomic_load_n(waiter->phase, __ATOMIC_SEQ_CST);
    return NULL;
}

/* Repeats a wake until it chooses one waiter (the waiter may not sleep yet). */
static long wakeOne(unsigned *word, int op, unsigned value3)
{
    long woken;
    while ((woken = futex(word, op, 1, NULL, NULL, value3)) == 0)
        pause_ms(1);
    return woken;
}

static void bitsets(void)
{
    struct Waiter one = {&bitsetWord, 1, &phase, 0};
    struct Waiter two = {&bitsetWord, 2, &phase, 0};
    pthread_t threads[2];
    pthread_create(&threads[0], NULL, bitsetWaiter, &one);
    pthread_create(&threads[1], NULL, bitsetWaiter, &two);
    __atomic_store_n(&phase, 1, __ATOMIC_SEQ_CST);
    show("wake of bit 2", wakeOne(&bitsetWord, FUTEX_WAKE_BITSET_PRIVATE, 2));
    pthread_join(threads[1], NULL);
    __atomic_store_n(&phase, 2, __ATOMIC_SEQ_CST);
    show("wake of bit 1", wakeOne(&bitsetWord, FUTEX_WAKE_BITSET_PRIVATE, 1));
    pthread_join(threads[0], NULL);
    printf("bit 2's waiter woken in phase %d, bit 1's in phase %d\n", two.wokenIn, one.wokenIn);
}

/* ---- compare and requeue */

static unsigned from, to;
static int wokenCount;

static void *requeueWaiter(void *argument)
{
    (void)argument;
    while (futex(&from, FUTEX_WAIT_PRIVATE, 0, NULL, NULL, 0) != 0)
        ;
    __atomic_add_fetch(&wokenCount, 1, __ATOMIC_SEQ_CST);
    return NULL;
}

static void requeue(void)
{
    enum { WAITERS = 3 };
    pthread_t threads[WAITERS];
    for (int i = 0; i < WAITERS; ++i)
        pthread_create(&threads[i], NULL, requeueWaiter, NULL);
    /* Move every waiter to the second word as it comes to sleep. */
    long moved = 0;
    while (moved < WAITERS) {
        const long now =
            futex(&from, FUTEX_CMP_REQUEUE_PRIVATE, 0, (const struct timespec *)(long)INT_MAX, &to, 0);
        if (now > 0)
            moved += now;
        else
            pause_ms(1);
    }
    printf("requeued: %ld\n", moved);
    show("requeue when the word changed",
         futex(&from, FUTEX_CMP_REQUEUE_PRIVATE, 0, (const struct timespec *)(long)INT_MAX, &to, 5));
    show("wake on the first word", futex(&from, FUTEX_WAKE_PRIVATE, INT_MAX, NULL, NULL, 0));
    show("wake one on the second word", futex(&to, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0));
    /* One moved now, one woken at once, one left: wake-and-move on the second word back. */
    show("requeue waking one and moving one",
         futex(&to, FUTEX_CMP_REQUEUE_PRIVATE, 1, (const struct timespec *)1L, &from, 0));
    show("wake the moved one", futex(&from, FUTEX_WAKE_PRIVATE, INT_MAX, NULL, NULL, 0));
    for (int i = 0; i < WAITERS; ++i)
        pthread_join(threads[i], NULL);
    printf("waiters woken: %d\n", wokenCount);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    timeouts();
    bitsets();
    requeue();
    return 0;
}
