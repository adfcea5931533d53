/* Unix-domain sockets: stream and datagram pairs, shutdown of each direction, a server and
 * a client (bind, listen, connect, accept, echo) in two threads and in two processes,
 * non-blocking connect and accept with poll, a
 * descriptor passed with SCM_RIGHTS and used by the receiver, the peer's ids, a writer
 * blocked on a full socket woken by the reader, datagrams between bound sockets, and the
 * errors of each. Prints one line per check; ids and addresses are compared, not printed.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

static socklen_t address(struct sockaddr_un* a, const char* path)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    strcpy(a->sun_path, path);
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + strlen(path) + 1);
}

static void streamPair(void)
{
    int sv[2];
    char buffer[32];
    printf("-- stream pair\n");
    CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    printf("cloexec: %d %d\n", fcntl(sv[0], F_GETFD), fcntl(sv[1], F_GETFD));
    CHECK(write(sv[0], "ping", 4));
    CHECK(send(sv[0], "pong", 4, 0));
    CHECK(recv(sv[1], buffer, 3, MSG_PEEK));
    CHECK(recv(sv[1], buffer, sizeof buffer, 0));
    printf("text: %.8s\n", buffer);
    CHECK(write(sv[1], "back", 4));
    CHECK(read(sv[0], buffer, sizeof buffer));
    CHECK(recv(sv[0], buffer, sizeof buffer, MSG_DONTWAIT));
    int type = 0;
    socklen_t length = sizeof type;
    CHECK(getsockopt(sv[0], SOL_SOCKET, SO_TYPE, &type, &length));
    printf("type %d length %d\n", type, (int)length);
    close(sv[0]);
    close(sv[1]);
}

static void shutdowns(void)
{
    int sv[2];
    char buffer[8];
    printf("-- shutdown\n");
    signal(SIGPIPE, SIG_IGN);
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    CHECK(write(sv[0], "abc", 3));
    CHECK(shutdown(sv[0], SHUT_WR));
    CHECK(write(sv[0], "x", 1));
    CHECK(read(sv[1], buffer, sizeof buffer));
    CHECK(read(sv[1], buffer, sizeof buffer));
    CHECK(write(sv[1], "yz", 2));
    CHECK(read(sv[0], buffer, sizeof buffer));
    CHECK(shutdown(sv[0], SHUT_RD));
    CHECK(write(sv[1], "q", 1));
    CHECK(read(sv[0], buffer, sizeof buffer));
    CHECK(shutdown(sv[0], 7));
    close(sv[0]);
    close(sv[1]);
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    close(sv[1]);
    CHECK(write(sv[0], "x", 1));
    CHECK(send(sv[0], "x", 1, MSG_NOSIGNAL));
    CHECK(read(sv[0], buffer, sizeof buffer));
    close(sv[0]);
    signal(SIGPIPE, SIG_DFL);
}

static void datagramPair(void)
{
    int sv[2];
    char buffer[16];
    struct iovec iov = {buffer, 4};
    struct msghdr message = {0};
    printf("-- datagram pair\n");
    CHECK(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv));
    CHECK(send(sv[0], "one", 3, 0));
    CHECK(send(sv[0], "second", 6, 0));
    CHECK(send(sv[0], "", 0, 0));
    CHECK(recv(sv[1], buffer, sizeof buffer, 0));
    printf("text: %.3s\n", buffer);
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    CHECK(recvmsg(sv[1], &message, 0));
    printf("text: %.4s truncated: %d\n", buffer, !!(message.msg_flags & MSG_TRUNC));
    CHECK(recv(sv[1], buffer, sizeof buffer, 0));
    CHECK(recv(sv[1], buffer, sizeof buffer, MSG_DONTWAIT));
    CHECK(send(sv[1], "reply", 5, 0));
    CHECK(recv(sv[0], buffer, 2, MSG_TRUNC));
    close(sv[0]);
    close(sv[1]);
}

/* The write end of a pipe goes through a socket pair; the receiver writes into its copy
 * and the sender reads what came through the pipe. */
static void passDescriptor(void)
{
    int sv[2], pipefd[2];
    char data = 'd', buffer[16];
    union {
        char bytes[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    struct iovec iov = {&data, 1};
    struct msghdr message = {0};
    struct cmsghdr* header;
    int received;
    printf("-- SCM_RIGHTS\n");
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    CHECK(pipe(pipefd));
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &pipefd[1], sizeof(int));
    CHECK(sendmsg(sv[0], &message, 0));
    CHECK(close(pipefd[1]));

    memset(&control, 0, sizeof control);
    data = 0;
    message.msg_controllen = sizeof control.bytes;
    CHECK(recvmsg(sv[1], &message, 0));
    header = CMSG_FIRSTHDR(&message);
    printf("data %c controllen %d level %d type %d len %d\n", data,
           message.msg_controllen == CMSG_SPACE(sizeof(int)), header ? header->cmsg_level : -1,
           header ? header->cmsg_type : -1, header && header->cmsg_len == CMSG_LEN(sizeof(int)));
    memcpy(&received, CMSG_DATA(header), sizeof received);
    CHECK(write(received, "through", 7));
    CHECK(close(received));
    CHECK(read(pipefd[0], buffer, sizeof buffer));
    CHECK(read(pipefd[0], buffer, sizeof buffer));
    close(pipefd[0]);

    /* No room for the descriptor: it is dropped and the message says so. */
    CHECK(pipe(pipefd));
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &pipefd[1], sizeof(int));
    CHECK(sendmsg(sv[0], &message, 0));
    close(pipefd[1]);
    message.msg_control = NULL;
    message.msg_controllen = 0;
    CHECK(recvmsg(sv[1], &message, 0));
    printf("ctrunc: %d\n", !!(message.msg_flags & MSG_CTRUNC));
    CHECK(read(pipefd[0], buffer, sizeof buffer));
    close(pipefd[0]);
    close(sv[0]);
    close(sv[1]);
}

static void peerCredentials(void)
{
    int sv[2];
    struct ucred ids;
    socklen_t length = sizeof ids;
    printf("-- SO_PEERCRED\n");
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    CHECK(getsockopt(sv[1], SOL_SOCKET, SO_PEERCRED, &ids, &length));
    printf("length %d pid %d uid %d gid %d\n", (int)length, ids.pid == getpid(),
           ids.uid == geteuid(), ids.gid == getegid());

    /* With SO_PASSCRED each message brings the sender's ids. */
    {
        int on = 1;
        char data = 0;
        struct iovec iov = {&data, 1};
        struct msghdr message = {0};
        union {
            char bytes[CMSG_SPACE(sizeof(struct ucred))];
            struct cmsghdr align;
        } control;
        struct cmsghdr* header;
        CHECK(setsockopt(sv[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on));
        CHECK(write(sv[0], "c", 1));
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        CHECK(recvmsg(sv[1], &message, 0));
        header = CMSG_FIRSTHDR(&message);
        if (header) {
            memcpy(&ids, CMSG_DATA(header), sizeof ids);
            printf("credentials: level %d type %d pid %d uid %d gid %d\n", header->cmsg_level,
                   header->cmsg_type, ids.pid == getpid(), ids.uid == geteuid(),
                   ids.gid == getegid());
        } else {
            printf("credentials: none\n");
        }
    }
    close(sv[0]);
    close(sv[1]);
}

static void* client(void* arg)
{
    struct sockaddr_un a;
    socklen_t length = address(&a, "srv");
    char buffer[16];
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    long* result = arg;
    if (connect(fd, (struct sockaddr*)&a, length) != 0) {
        *result = -errno;
        return NULL;
    }
    write(fd, "echo me", 7);
    *result = read(fd, buffer, sizeof buffer);
    close(fd);
    return NULL;
}

static void serverAndClient(void)
{
    struct sockaddr_un a, name;
    socklen_t length = address(&a, "srv"), nameLength;
    char buffer[16];
    pthread_t thread;
    long clientResult = 0;
    int server, connection;
    struct stat st;
    printf("-- server and client\n");
    server = socket(AF_UNIX, SOCK_STREAM, 0);
    CHECK(listen(server, 1));
    CHECK(bind(server, (struct sockaddr*)&a, length));
    CHECK(stat("srv", &st));
    printf("is socket: %d\n", S_ISSOCK(st.st_mode));
    CHECK(listen(server, 4));
    pthread_create(&thread, NULL, client, &clientResult);
    connection = accept(server, NULL, NULL);
    show("accept", connection < 0 ? -1 : 0);
    CHECK(read(connection, buffer, sizeof buffer));
    CHECK(write(connection, buffer, 7));
    pthread_join(thread, NULL);
    printf("client read: %ld\n", clientResult);
    nameLength = sizeof name;
    CHECK(getsockname(connection, (struct sockaddr*)&name, &nameLength));
    printf("name: %d %s\n", (int)nameLength, name.sun_path);
    nameLength = sizeof name;
    CHECK(getsockname(server, (struct sockaddr*)&name, &nameLength));
    printf("name: %d %s\n", (int)nameLength, name.sun_path);
    CHECK(read(connection, buffer, sizeof buffer));
    close(connection);
    CHECK(unlink("srv"));
    close(server);
}

/* A server and a client in two processes: the child connects once the parent listens,
 * sends a line, and the parent echoes it back in capitals; the child reports what came
 * back through its exit status. */
static void forkedServer(void)
{
    struct sockaddr_un a;
    socklen_t length = address(&a, "forked");
    printf("-- server and client across fork\n");
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    CHECK(bind(server, (struct sockaddr*)&a, length));
    CHECK(listen(server, 1));
    pid_t pid = fork();
    if (pid == 0) {
        close(server);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        char reply[16] = {0};
        if (connect(fd, (struct sockaddr*)&a, length) != 0)
            _exit(10);
        if (write(fd, "hello", 5) != 5)
            _exit(11);
        if (read(fd, reply, sizeof reply) != 5)
            _exit(12);
        _exit(strcmp(reply, "HELLO") == 0 ? 0 : 13);
    }
    int connection = accept(server, NULL, NULL);
    show("accept", connection < 0 ? -1 : 0);
    char buffer[16] = {0};
    CHECK(read(connection, buffer, sizeof buffer));
    for (int i = 0; buffer[i]; ++i)
        buffer[i] = (char)(buffer[i] - 'a' + 'A');
    CHECK(write(connection, buffer, 5));
    CHECK(read(connection, buffer, sizeof buffer));
    int status = 0;
    waitpid(pid, &status, 0);
    printf("client exited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    close(connection);
    close(server);
    unlink("forked");
}

/* FIONBIO and O_NONBLOCK are one flag: F_GETFL shows what FIONBIO set and a read then does
 * not wait, on a socket pair and on a pipe alike. */
static void nonBlockingByIoctl(void)
{
    printf("-- FIONBIO\n");
    int pair[2], ends[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    CHECK(pipe(ends));
    const int fds[2] = {pair[0], ends[0]};
    char c;
    for (int i = 0; i < 2; ++i) {
        int on = 1, off = 0;
        CHECK(ioctl(fds[i], FIONBIO, &on));
        const int nonblock = !!(fcntl(fds[i], F_GETFL) & O_NONBLOCK);
        printf("after FIONBIO 1: nonblock %d\n", nonblock);
        if (nonblock)
            CHECK(read(fds[i], &c, 1));
        CHECK(ioctl(fds[i], FIONBIO, &off));
        printf("after FIONBIO 0: nonblock %d\n", !!(fcntl(fds[i], F_GETFL) & O_NONBLOCK));
    }
    close(pair[0]);
    close(pair[1]);
    close(ends[0]);
    close(ends[1]);
}

static void nonBlocking(void)
{
    struct sockaddr_un a, peer;
    socklen_t length = address(&a, "nb"), peerLength;
    int server, c, accepted;
    char buffer[8];
    printf("-- non-blocking connect and accept\n");
    server = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    printf("nonblock: %d\n", !!(fcntl(server, F_GETFL) & O_NONBLOCK));
    CHECK(bind(server, (struct sockaddr*)&a, length));
    CHECK(listen(server, 4));
    CHECK(accept(server, NULL, NULL));
    c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    CHECK(connect(c, (struct sockaddr*)&a, length));
    CHECK(connect(c, (struct sockaddr*)&a, length));
    CHECK(write(c, "early", 5));
    /* The waiting connection makes the listener readable; the connected end is writable. */
    struct pollfd ready[2] = {{server, POLLIN, 0}, {c, POLLOUT, 0}};
    CHECK(poll(ready, 2, 1000));
    printf("listener revents %x client revents %x\n", ready[0].revents, ready[1].revents);
    accepted = accept4(server, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    show("accept4", accepted < 0 ? -1 : 0);
    printf("accepted: cloexec %d nonblock %d\n", fcntl(accepted, F_GETFD),
           !!(fcntl(accepted, F_GETFL) & O_NONBLOCK));
    CHECK(read(accepted, buffer, sizeof buffer));
    CHECK(read(accepted, buffer, sizeof buffer));
    /* Nothing waits now: poll times out, and the accepted end turns readable on a write. */
    ready[0].revents = 0;
    CHECK(poll(ready, 1, 20));
    struct pollfd input = {accepted, POLLIN, 0};
    CHECK(poll(&input, 1, 0));
    CHECK(write(c, "late", 4));
    CHECK(poll(&input, 1, 1000));
    printf("accepted revents %x\n", input.revents);
    CHECK(read(accepted, buffer, sizeof buffer));
    peerLength = sizeof peer;
    CHECK(getpeername(c, (struct sockaddr*)&peer, &peerLength));
    printf("peer: %d %s\n", (int)peerLength, peer.sun_path);
    close(accepted);
    close(c);
    close(server);
    unlink("nb");
}

struct bulk {
    int fd;
    long count;
};

static void* bulkWriter(void* arg)
{
    struct bulk* b = arg;
    static char data[1 << 20];
    b->count = write(b->fd, data, sizeof data);
    return NULL;
}

static void fullSocket(void)
{
    int sv[2];
    static char buffer[50000];
    pthread_t thread;
    struct bulk b;
    long total = 0;
    ssize_t n;
    printf("-- writer blocked on a full socket\n");
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    b.fd = sv[0];
    b.count = 0;
    pthread_create(&thread, NULL, bulkWriter, &b);
    usleep(50000);
    while (total < (1 << 20) && (n = read(sv[1], buffer, sizeof buffer)) > 0)
        total += n;
    pthread_join(thread, NULL);
    printf("written %ld read %ld\n", b.count, total);
    close(sv[0]);
    close(sv[1]);
}

static void boundDatagrams(void)
{
    struct sockaddr_un rx, tx, from;
    socklen_t rxLength = address(&rx, "rx"), txLength = address(&tx, "tx"), fromLength;
    char buffer[16];
    int r, t;
    printf("-- bound datagrams\n");
    r = socket(AF_UNIX, SOCK_DGRAM, 0);
    t = socket(AF_UNIX, SOCK_DGRAM, 0);
    CHECK(bind(r, (struct sockaddr*)&rx, rxLength));
    CHECK(bind(t, (struct sockaddr*)&tx, txLength));
    CHECK(sendto(t, "to rx", 5, 0, (struct sockaddr*)&rx, rxLength));
    fromLength = sizeof from;
    CHECK(recvfrom(r, buffer, sizeof buffer, 0, (struct sockaddr*)&from, &fromLength));
    printf("from: %d %s\n", (int)fromLength, from.sun_path);
    CHECK(connect(t, (struct sockaddr*)&rx, rxLength));
    CHECK(send(t, "again", 5, 0));
    CHECK(recv(r, buffer, sizeof buffer, 0));
    CHECK(send(r, "nowhere", 7, 0));
    close(r);
    close(t);
    unlink("rx");
    unlink("tx");
}

static void errors(void)
{
    struct sockaddr_un a;
    socklen_t length;
    int s = socket(AF_UNIX, SOCK_STREAM, 0), listener;
    int file;
    printf("-- errors\n");
    length = address(&a, "missing");
    CHECK(connect(s, (struct sockaddr*)&a, length));
    file = open("plain", O_CREAT | O_WRONLY, 0644);
    close(file);
    length = address(&a, "plain");
    CHECK(connect(s, (struct sockaddr*)&a, length));
    CHECK(bind(s, (struct sockaddr*)&a, length));
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    length = address(&a, "quiet");
    CHECK(bind(listener, (struct sockaddr*)&a, length));
    CHECK(connect(s, (struct sockaddr*)&a, length));
    CHECK(accept(listener, NULL, NULL));
    CHECK(socket(AF_UNIX, SOCK_SEQPACKET + 10, 0));
    CHECK(read(s, &length, 1));
    CHECK(getpeername(s, (struct sockaddr*)&a, &length));
    CHECK(accept(0, NULL, NULL));
    CHECK(send(12345, "x", 1, 0));
    close(listener);
    close(s);
    unlink("quiet");
    unlink("plain");
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    streamPair();
    shutdowns();
    datagramPair();
    passDescriptor();
    peerCredentials();
    serverAndClient();
    forkedServer();
    nonBlocking();
    nonBlockingByIoctl();
    fullSocket();
    boundDatagrams();
    errors();
    return 0;
}
