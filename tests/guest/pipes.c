/* Pipes: bytes written in pieces and read in others, the end of file once the writer is
 * gone, EPIPE once the reader is gone, pipe2's flags, the bounded window (a non-blocking
 * writer fills it and gets EAGAIN; a blocked writer is woken by the reader), and a reader
 * blocked until a writer thread writes. Prints one line per check.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void show(const char* what, long result)
{
    if (result < 0)
        printf("%s: -%s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

#define CHECK(expr) show(#expr, (long)(expr))

static void pieces(void)
{
    int fd[2];
    char buffer[32];
    printf("-- pieces\n");
    CHECK(pipe(fd));
    CHECK(write(fd[1], "0123456789", 10));
    CHECK(write(fd[1], "abc", 3));
    CHECK(read(fd[0], buffer, 4));
    printf("text: %.4s\n", buffer);
    CHECK(read(fd[0], buffer, 20));
    printf("text: %.9s\n", buffer);
    CHECK(write(fd[1], "", 0));
    CHECK(read(fd[0], buffer, 0));
    CHECK(close(fd[1]));
    CHECK(read(fd[0], buffer, 20));
    CHECK(close(fd[0]));
}

static void endOfFile(void)
{
    int fd[2];
    char buffer[8];
    printf("-- end of file\n");
    CHECK(pipe(fd));
    CHECK(write(fd[1], "left", 4));
    CHECK(close(fd[1]));
    CHECK(read(fd[0], buffer, 2));
    CHECK(read(fd[0], buffer, 8));
    CHECK(read(fd[0], buffer, 8));
    CHECK(read(fd[0], buffer, 8));
    CHECK(close(fd[0]));
}

static void brokenPipe(void)
{
    int fd[2];
    printf("-- broken pipe\n");
    signal(SIGPIPE, SIG_IGN);
    CHECK(pipe(fd));
    CHECK(close(fd[0]));
    CHECK(write(fd[1], "x", 1));
    CHECK(write(fd[1], "x", 1));
    CHECK(close(fd[1]));
    signal(SIGPIPE, SIG_DFL);
}

static void flags(void)
{
    int fd[2];
    char c;
    printf("-- pipe2 flags\n");
    CHECK(pipe2(fd, O_CLOEXEC | O_NONBLOCK));
    printf("cloexec: %d %d\n", fcntl(fd[0], F_GETFD) & FD_CLOEXEC, fcntl(fd[1], F_GETFD) & FD_CLOEXEC);
    printf("nonblock: %d %d\n", !!(fcntl(fd[0], F_GETFL) & O_NONBLOCK),
           !!(fcntl(fd[1], F_GETFL) & O_NONBLOCK));
    CHECK(read(fd[0], &c, 1));
    CHECK(fcntl(fd[0], F_SETFL, 0));
    printf("nonblock after F_SETFL 0: %d\n", !!(fcntl(fd[0], F_GETFL) & O_NONBLOCK));
    close(fd[0]);
    close(fd[1]);
    CHECK(pipe2(fd, 0));
    printf("plain: %d %d\n", fcntl(fd[0], F_GETFD) & FD_CLOEXEC, !!(fcntl(fd[1], F_GETFL) & O_NONBLOCK));
    close(fd[0]);
    close(fd[1]);
}

/* A non-blocking writer fills the window: 4 KiB pieces go in whole until none fits. */
static void window(void)
{
    int fd[2];
    static char block[4096];
    long total = 0;
    ssize_t n;
    printf("-- window\n");
    CHECK(pipe2(fd, O_NONBLOCK));
    while ((n = write(fd[1], block, sizeof block)) > 0)
        total += n;
    show("last write", (long)n);
    printf("held: %ld\n", total);
    CHECK(write(fd[1], block, 1));
    /* Taking one piece out makes room for exactly one more. */
    CHECK(read(fd[0], block, sizeof block));
    CHECK(write(fd[1], block, sizeof block));
    CHECK(write(fd[1], block, 1));
    close(fd[0]);
    close(fd[1]);
}

struct transfer {
    int fd;
    long count;
};

static void* drain(void* arg)
{
    struct transfer* t = arg;
    static char buffer[1000];
    ssize_t n;
    usleep(100000);
    while ((n = read(t->fd, buffer, sizeof buffer)) > 0)
        t->count += n;
    return NULL;
}

static void* writeLate(void* arg)
{
    struct transfer* t = arg;
    usleep(100000);
    t->count = write(t->fd, "late", 4);
    return NULL;
}

/* A writer of more than the window blocks until the reader takes bytes. */
static void blockedWriter(void)
{
    int fd[2];
    static char big[300000];
    pthread_t reader;
    struct transfer t = {0, 0};
    printf("-- blocked writer\n");
    CHECK(pipe(fd));
    t.fd = fd[0];
    pthread_create(&reader, NULL, drain, &t);
    CHECK(write(fd[1], big, sizeof big));
    CHECK(close(fd[1]));
    pthread_join(reader, NULL);
    printf("read: %ld\n", t.count);
    close(fd[0]);
}

static void blockedReader(void)
{
    int fd[2];
    char buffer[8];
    pthread_t writer;
    struct transfer t = {0, 0};
    printf("-- blocked reader\n");
    CHECK(pipe(fd));
    t.fd = fd[1];
    pthread_create(&writer, NULL, writeLate, &t);
    CHECK(read(fd[0], buffer, sizeof buffer));
    printf("text: %.4s\n", buffer);
    pthread_join(writer, NULL);
    printf("written: %ld\n", t.count);
    close(fd[0]);
    close(fd[1]);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    pieces();
    endOfFile();
    brokenPipe();
    flags();
    window();
    blockedWriter();
    blockedReader();
    return 0;
}
