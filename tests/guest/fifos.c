/* FIFOs of the host (the runner makes "fifo" and "fifo2" in the working folder): their type,
 * non-blocking opens (ENXIO for a writer without a reader), readiness in poll, the end of
 * file once the writer has gone, EPIPE and SIGPIPE once the reader has, blocking opens that
 * meet a thread's other end, reads and opens a signal breaks (EINTR without SA_RESTART),
 * a child killed while it waits in an open, and a process that ends while a thread waits
 * in a read. Prints one line per check.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static void show(const char* what, long result)
{
    if (result < 0)
        printf("%s: -%s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

#define CHECK(expr) show(#expr, (long)(expr))

static int pollOne(int fd, short events)
{
    struct pollfd entry = {fd, events, 0};
    const int n = poll(&entry, 1, 0);
    return n < 0 ? -1 : entry.revents;
}

static void kind(void)
{
    struct stat st;
    printf("-- kind\n");
    CHECK(stat("fifo", &st));
    printf("fifo: %d size %ld\n", S_ISFIFO(st.st_mode), (long)st.st_size);
    const int fd = open("fifo", O_RDONLY | O_NONBLOCK);
    CHECK(fd);
    CHECK(fstat(fd, &st));
    printf("fifo: %d\n", S_ISFIFO(st.st_mode));
    CHECK(lseek(fd, 0, SEEK_SET));
    CHECK(close(fd));
}

static void nonBlocking(void)
{
    char buffer[16];
    printf("-- non-blocking\n");
    CHECK(open("fifo", O_WRONLY | O_NONBLOCK));
    const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    CHECK(reader);
    printf("poll without writer: %d\n", pollOne(reader, POLLIN));
    CHECK(read(reader, buffer, sizeof buffer));
    const int writer = open("fifo", O_WRONLY | O_NONBLOCK);
    CHECK(writer);
    printf("poll empty: %d\n", pollOne(reader, POLLIN));
    CHECK(read(reader, buffer, sizeof buffer));
    printf("writer poll: %d\n", pollOne(writer, POLLOUT));
    CHECK(write(writer, "hello", 5));
    printf("poll with data: %d\n", pollOne(reader, POLLIN));
    CHECK(read(reader, buffer, 3));
    CHECK(read(reader, buffer, sizeof buffer));
    printf("text: %.2s\n", buffer);
    CHECK(close(writer));
    printf("poll after the writer: %d\n", pollOne(reader, POLLIN) & (POLLIN | POLLHUP));
    CHECK(read(reader, buffer, sizeof buffer));
    CHECK(close(reader));
}

static volatile sig_atomic_t pipeSignals;

static void onPipe(int sig)
{
    (void)sig;
    ++pipeSignals;
}

static void brokenFifo(void)
{
    printf("-- broken\n");
    signal(SIGPIPE, onPipe);
    const int reader = open("fifo2", O_RDONLY | O_NONBLOCK);
    const int writer = open("fifo2", O_WRONLY | O_NONBLOCK);
    CHECK(writer);
    CHECK(close(reader));
    printf("writer poll: %d\n", pollOne(writer, POLLOUT));
    CHECK(write(writer, "x", 1));
    printf("SIGPIPE: %d\n", (int)pipeSignals);
    CHECK(close(writer));
    signal(SIGPIPE, SIG_DFL);
}

static void* openWriterAndWrite(void* name)
{
    const int writer = open((const char*)name, O_WRONLY);
    if (writer < 0)
        return (void*)1;
    char big[20000];
    memset(big, 'b', sizeof big);
    // More than the host's window holds: the write waits for the reader.
    const ssize_t written = write(writer, big, sizeof big);
    close(writer);
    return (void*)(long)(written == (ssize_t)sizeof big ? 0 : 2);
}

static void blockingOpens(void)
{
    printf("-- blocking\n");
    pthread_t thread;
    pthread_create(&thread, NULL, openWriterAndWrite, (void*)"fifo");
    const int reader = open("fifo", O_RDONLY);
    CHECK(reader >= 0);
    char buffer[4096];
    long total = 0;
    ssize_t n;
    while ((n = read(reader, buffer, sizeof buffer)) > 0)
        total += n;
    printf("read: %ld, last %ld\n", total, (long)n);
    void* status;
    pthread_join(thread, &status);
    printf("writer: %ld\n", (long)status);
    CHECK(close(reader));
}

static void onAlarm(int sig)
{
    (void)sig;
}

// A 50 ms timer whose handler does not ask for a restart.
static void armAlarm(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    struct itimerval timer = {{0, 0}, {0, 50000}};
    setitimer(ITIMER_REAL, &timer, NULL);
}

static void interrupted(void)
{
    char buffer[8];
    printf("-- interrupted\n");
    // Nobody writes: the open waits until the timer's signal breaks it.
    armAlarm();
    CHECK(open("fifo2", O_RDONLY));
    armAlarm();
    CHECK(open("fifo2", O_WRONLY));
    // A writer is there and writes nothing: the read waits until the signal.
    const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    const int writer = open("fifo", O_WRONLY | O_NONBLOCK);
    CHECK(fcntl(reader, F_SETFL, 0));
    armAlarm();
    CHECK(read(reader, buffer, sizeof buffer));
    // With the window full, a blocking write waits until the signal: it reports what it
    // moved, or EINTR.
    CHECK(fcntl(writer, F_SETFL, 0));
    static char big[1 << 20];
    armAlarm();
    const ssize_t written = write(writer, big, sizeof big);
    printf("write broken: %d\n", written > 0 && written < (ssize_t)sizeof big);
    CHECK(close(reader));
    CHECK(close(writer));
}

static void killedInOpen(void)
{
    printf("-- killed\n");
    const pid_t child = fork();
    if (child == 0) {
        open("fifo2", O_RDONLY);
        _exit(3);
    }
    // Whether the child waits in its open already or not yet, SIGKILL ends it.
    CHECK(kill(child, SIGKILL));
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    printf("signalled: %d %d\n", WIFSIGNALED(status), WTERMSIG(status));
}

static void* readForever(void* arg)
{
    char buffer[8];
    read(*(int*)arg, buffer, sizeof buffer);
    return NULL;
}

// A process whose thread waits in a read of a FIFO whose writer stays ends all the same.
static void exitWhileReading(void)
{
    printf("-- exit while reading\n");
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        static int reader;
        reader = open("fifo", O_RDONLY | O_NONBLOCK);
        const int writer = open("fifo", O_WRONLY | O_NONBLOCK);
        (void)writer;
        fcntl(reader, F_SETFL, 0);
        pthread_t thread;
        pthread_create(&thread, NULL, readForever, &reader);
        exit(5);
    }
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    printf("exited: %d %d\n", WIFEXITED(status), WEXITSTATUS(status));
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    kind();
    nonBlocking();
    brokenFifo();
    blockingOpens();
    interrupted();
    killedInOpen();
    exitWhileReading();
    return 0;
}
