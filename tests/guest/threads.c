/* Threads of the C library: creation and joining, a mutex and condition variable, a
   one-time initialiser, thread-local variables, thread ids and a robust mutex whose owner
   ends without unlocking it. Prints what it found; the same source built for this machine
   prints the same. With the argument "waiter" it only starts a thread that waits for good,
   then prints one line and exits (which ends the waiter). */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define THREADS 8
#define ROUNDS 2000

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t finished = PTHREAD_COND_INITIALIZER;
static long counter;
static int done;

static pthread_once_t once = PTHREAD_ONCE_INIT;
static int onceRuns;

static __thread int local = 42;
static __thread char localName[16];

static pid_t tids[THREADS];
static int tlsGood[THREADS];

static void initOnce(void)
{
    ++onceRuns;
}

static void pause_ms(int ms)
{
    struct timespec t = {0, ms * 1000000L};
    nanosleep(&t, NULL);
}

static void *worker(void *argument)
{
    const int index = (int)(long)argument;
    pthread_once(&once, initOnce);
    tids[index] = (pid_t)syscall(SYS_gettid);
    /* Each thread starts with the initial value and keeps its own copy. */
    int good = local == 42;
    local = index * 10;
    snprintf(localName, sizeof localName, "worker%d", index);
    for (int i = 0; i < ROUNDS; ++i) {
        pthread_mutex_lock(&lock);
        ++counter;
        pthread_mutex_unlock(&lock);
        if (i % 500 == 0)
            sched_yield();
    }
    char expected[16];
    snprintf(expected, sizeof expected, "worker%d", index);
    tlsGood[index] = good && local == index * 10 && strcmp(localName, expected) == 0;
    pthread_mutex_lock(&lock);
    ++done;
    pthread_cond_signal(&finished);
    pthread_mutex_unlock(&lock);
    return (void *)(long)(index + 100);
}

static void countingThreads(void)
{
    pthread_t threads[THREADS];
    for (int i = 0; i < THREADS; ++i)
        pthread_create(&threads[i], NULL, worker, (void *)(long)i);
    pthread_mutex_lock(&lock);
    while (done < THREADS)
        pthread_cond_wait(&finished, &lock);
    pthread_mutex_unlock(&lock);
    long results = 0;
    for (int i = 0; i < THREADS; ++i) {
        void *result;
        pthread_join(threads[i], &result);
        results += (long)result;
    }
    printf("counter %ld of %d\n", counter, THREADS * ROUNDS);
    printf("join results %ld\n", results);
    printf("once ran %d time(s)\n", onceRuns);
    int allGood = 1;
    for (int i = 0; i < THREADS; ++i)
        allGood &= tlsGood[i];
    printf("thread-local variables kept apart: %s\n", allGood ? "yes" : "no");
    printf("main's thread-local variable: %d\n", local);

    const pid_t self = (pid_t)syscall(SYS_gettid);
    int distinct = 1;
    for (int i = 0; i < THREADS; ++i) {
        distinct &= tids[i] > 0 && tids[i] != self && tids[i] != getpid();
        for (int j = 0; j < i; ++j)
            distinct &= tids[i] != tids[j];
    }
    printf("thread ids distinct: %s\n", distinct ? "yes" : "no");
}

/* ---- a join that waits before the thread ends: the thread's end wakes it */

static void *slowThread(void *argument)
{
    (void)argument;
    pause_ms(50);
    return (void *)7;
}

static void lateJoin(void)
{
    pthread_t thread;
    pthread_create(&thread, NULL, slowThread, NULL);
    void *result = NULL;
    const int error = pthread_join(thread, &result);
    printf("join of a running thread: %d, result %ld\n", error, (long)result);
}

/* ---- a robust mutex whose owner ends holding it */

static pthread_mutex_t robust;
static volatile int ownerHasLock;

static void *owner(void *argument)
{
    (void)argument;
    pthread_mutex_lock(&robust);
    __atomic_store_n(&ownerHasLock, 1, __ATOMIC_SEQ_CST);
    /* The main thread blocks on the mutex meanwhile. */
    pause_ms(50);
    return NULL;
}

static const char *errorName(int error)
{
    switch (error) {
    case 0:
        return "0";
    case EOWNERDEAD:
        return "EOWNERDEAD";
    case ENOTRECOVERABLE:
        return "ENOTRECOVERABLE";
    case EBUSY:
        return "EBUSY";
    default:
        return strerror(error);
    }
}

static void robustMutex(void)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&robust, &attributes);
    pthread_t thread;
    pthread_create(&thread, NULL, owner, NULL);
    while (!__atomic_load_n(&ownerHasLock, __ATOMIC_SEQ_CST))
        sched_yield();
    const int first = pthread_mutex_lock(&robust);
    printf("lock after the owner ended: %s\n", errorName(first));
    if (first == EOWNERDEAD)
        printf("made consistent: %d\n", pthread_mutex_consistent(&robust));
    printf("unlock: %d\n", pthread_mutex_unlock(&robust));
    printf("lock again: %s\n", errorName(pthread_mutex_lock(&robust)));
    pthread_mutex_unlock(&robust);
    pthread_join(thread, NULL);
}

static pthread_cond_t waiterReady = PTHREAD_COND_INITIALIZER;
static pthread_cond_t never = PTHREAD_COND_INITIALIZER;
static int waiting;

static void *waitForGood(void *argument)
{
    (void)argument;
    pthread_mutex_lock(&lock);
    waiting = 1;
    pthread_cond_signal(&waiterReady);
    for (;;)
        pthread_cond_wait(&never, &lock);
    return NULL;
}

/* A thread that waits for good while the main thread prints and exits. */
static int waiter(void)
{
    pthread_t thread;
    if (pthread_create(&thread, NULL, waitForGood, NULL) != 0)
        return 1;
    pthread_mutex_lock(&lock);
    while (!waiting)
        pthread_cond_wait(&waiterReady, &lock);
    pthread_mutex_unlock(&lock);
    printf("the waiter waits\n");
    return 0;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1 && strcmp(argv[1], "waiter") == 0)
        return waiter();
    countingThreads();
    lateJoin();
    robustMutex();
    return 0;
}
