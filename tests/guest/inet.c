/* Internet sockets over the loopback network: a TCP echo server and client, a non-blocking
 * connect completed through poll, a refused connection seen through SO_ERROR and the
 * connects after it, UDP datagrams with their senders, the local and peer names, socket
 * options set and read back, and the errors of each. Ports are chosen by the kernel and
 * compared, never printed. Prints one line per check.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

static void show(const char* what, long result)
{
    if (result < 0)
        printf("%s: -%s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

#define CHECK(expr) show(#expr, (long)(expr))

static struct sockaddr_in loopback(unsigned short port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

static unsigned short portOf(int fd)
{
    struct sockaddr_in a;
    socklen_t length = sizeof a;
    if (getsockname(fd, (struct sockaddr*)&a, &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

static void showName(const char* what, const struct sockaddr_in* a, socklen_t length)
{
    char text[32];
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    printf("%s: family %d address %s length %d\n", what, a->sin_family, text, (int)length);
}

/* A listening TCP socket on the loopback address (any address when any), port at *port. */
static int listener(int any, unsigned short* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopback(0);
    if (any)
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0)
        printf("listener failed: %s\n", strerrorname_np(errno));
    *port = portOf(fd);
    return fd;
}

/* A port nothing listens on: bound, then closed. */
static unsigned short freePort(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopback(0);
    bind(fd, (struct sockaddr*)&a, sizeof a);
    unsigned short port = portOf(fd);
    close(fd);
    return port;
}

static void* echo(void* argument)
{
    int server = *(int*)argument;
    int fd = accept(server, NULL, NULL);
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        write(fd, buffer, (size_t)n);
    close(fd);
    return NULL;
}

static void echoServer(void)
{
    printf("-- tcp echo\n");
    unsigned short port;
    int server = listener(1, &port);
    pthread_t thread;
    pthread_create(&thread, NULL, echo, &server);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = loopback(port);
    CHECK(connect(fd, (struct sockaddr*)&to, sizeof to));
    CHECK(connect(fd, (struct sockaddr*)&to, sizeof to));
    CHECK(write(fd, "hello, ", 7));
    CHECK(send(fd, "world", 5, 0));
    char buffer[64] = {0};
    size_t got = 0;
    while (got < 12) {
        ssize_t n = recv(fd, buffer + got, sizeof buffer - 1 - got, 0);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    printf("echoed %zu: %s\n", got, buffer);

    struct sockaddr_in name;
    socklen_t length = sizeof name;
    CHECK(getsockname(server, (struct sockaddr*)&name, &length));
    showName("listener name", &name, length);
    printf("listener port matches: %d\n", ntohs(name.sin_port) == port);
    length = sizeof name;
    CHECK(getpeername(fd, (struct sockaddr*)&name, &length));
    showName("peer", &name, length);
    printf("peer port matches: %d\n", ntohs(name.sin_port) == port);
    length = sizeof name;
    CHECK(getsockname(fd, (struct sockaddr*)&name, &length));
    showName("client name", &name, length);
    length = 4;
    memset(&name, 0xAA, sizeof name);
    CHECK(getsockname(fd, (struct sockaddr*)&name, &length));
    printf("short name: length %d family %d rest %02x\n", (int)length, name.sin_family,
           ((unsigned char*)&name)[4]);
    length = sizeof name;
    CHECK(getpeername(server, (struct sockaddr*)&name, &length));

    CHECK(shutdown(fd, SHUT_WR));
    CHECK(read(fd, buffer, sizeof buffer));
    CHECK(shutdown(fd, 7));
    pthread_join(thread, NULL);
    close(fd);
    close(server);
}

static void nonBlockingConnect(void)
{
    printf("-- non-blocking connect\n");
    unsigned short port;
    int server = listener(0, &port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in to = loopback(port);
    int result = connect(fd, (struct sockaddr*)&to, sizeof to);
    printf("connect: %s\n", result == 0 ? "0" : strerrorname_np(errno));
    struct pollfd p = {fd, POLLOUT, 0};
    CHECK(poll(&p, 1, 5000));
    printf("revents %#x\n", p.revents);
    int error = -1;
    socklen_t length = sizeof error;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length));
    printf("SO_ERROR %d length %d\n", error, (int)length);
    CHECK(connect(fd, (struct sockaddr*)&to, sizeof to));
    int accepted = accept4(server, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    printf("accepted: %d cloexec %d nonblock %d\n", accepted >= 0,
           fcntl(accepted, F_GETFD), (fcntl(accepted, F_GETFL) & O_NONBLOCK) != 0);
    char buffer[8];
    CHECK(read(accepted, buffer, sizeof buffer));
    CHECK(recv(fd, buffer, sizeof buffer, 0));
    CHECK(connect(fd, (struct sockaddr*)&to, sizeof to));
    close(accepted);
    close(fd);
    close(server);
}

static void refused(void)
{
    printf("-- refused\n");
    struct sockaddr_in to = loopback(freePort());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    CHECK(connect(fd, (struct sockaddr*)&to, sizeof to));
    int error = -1;
    socklen_t length = sizeof error;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length));
    printf("SO_ERROR after a blocking refusal %d\n", error);
    close(fd);

    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int result = connect(fd, (struct sockaddr*)&to, sizeof to);
    printf("connect: %s\n", result == 0 ? "0" : strerrorname_np(errno));
    struct pollfd p = {fd, POLLOUT, 0};
    CHECK(poll(&p, 1, 5000));
    printf("revents %#x\n", p.revents);
    length = sizeof error;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length));
    printf("SO_ERROR %s\n", error ? strerrorname_np(error) : "0");
    length = sizeof error;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length));
    printf("SO_ERROR read again %d\n", error);
    /* The second connect answers from the real state: not EISCONN. */
    CHECK(connect(fd, (struct sockaddr*)&to, sizeof to));
    close(fd);

    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, (struct sockaddr*)&to, sizeof to);
    poll(&p, 1, 5000);
    CHECK(connect(fd, (struct sockaddr*)&to, sizeof to));
    length = sizeof error;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length));
    printf("SO_ERROR after the second connect %d\n", error);
    close(fd);
}

static void datagrams(void)
{
    printf("-- udp\n");
    int a = socket(AF_INET, SOCK_DGRAM, 0);
    int b = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in here = loopback(0);
    CHECK(bind(a, (struct sockaddr*)&here, sizeof here));
    CHECK(bind(b, (struct sockaddr*)&here, sizeof here));
    struct sockaddr_in toA = loopback(portOf(a));
    struct sockaddr_in toB = loopback(portOf(b));
    CHECK(sendto(a, "first", 5, 0, (struct sockaddr*)&toB, sizeof toB));
    CHECK(sendto(a, "second!", 7, 0, (struct sockaddr*)&toB, sizeof toB));
    char buffer[64] = {0};
    struct sockaddr_in from;
    socklen_t length = sizeof from;
    CHECK(recvfrom(b, buffer, sizeof buffer, MSG_PEEK, (struct sockaddr*)&from, &length));
    length = sizeof from;
    CHECK(recvfrom(b, buffer, sizeof buffer, 0, (struct sockaddr*)&from, &length));
    printf("text %s sender is a: %d length %d\n", buffer, from.sin_port == toA.sin_port,
           (int)length);
    /* A datagram longer than the room is cut, and recvmsg says so. */
    char part1[3], part2[2];
    struct iovec iov[2] = {{part1, sizeof part1}, {part2, sizeof part2}};
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = iov;
    message.msg_iovlen = 2;
    CHECK(recvmsg(b, &message, 0));
    printf("parts %.3s %.2s flags %#x namelen %d\n", part1, part2, message.msg_flags,
           (int)message.msg_namelen);
    CHECK(recvfrom(b, buffer, sizeof buffer, MSG_DONTWAIT, NULL, NULL));

    /* A connected datagram socket, and sendmsg gathering its elements. */
    CHECK(connect(b, (struct sockaddr*)&toA, sizeof toA));
    struct iovec out[2] = {{"ga", 2}, {"ther", 4}};
    memset(&message, 0, sizeof message);
    message.msg_iov = out;
    message.msg_iovlen = 2;
    CHECK(sendmsg(b, &message, 0));
    CHECK(recv(a, buffer, sizeof buffer, 0));
    printf("gathered %.6s\n", buffer);
    CHECK(send(a, "x", 1, 0));
    struct sockaddr_in name;
    length = sizeof name;
    CHECK(getpeername(b, (struct sockaddr*)&name, &length));
    printf("peer is a: %d\n", name.sin_port == toA.sin_port);
    close(a);
    close(b);

    /* A socket bound to any address shows it so. */
    int c = socket(AF_INET, SOCK_DGRAM, 0);
    here.sin_addr.s_addr = htonl(INADDR_ANY);
    CHECK(bind(c, (struct sockaddr*)&here, sizeof here));
    length = sizeof name;
    CHECK(getsockname(c, (struct sockaddr*)&name, &length));
    showName("bound to any", &name, length);
    /* A receive time limit ends a blocking receive with EAGAIN. */
    struct timeval limit = {0, 100000};
    CHECK(setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
    CHECK(recv(c, buffer, sizeof buffer, 0));
    close(c);
}

static void options(void)
{
    printf("-- options\n");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    static const struct {
        int level, name;
        const char* text;
    } ints[] = {
        {SOL_SOCKET, SO_REUSEADDR, "SO_REUSEADDR"}, {SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE"},
        {SOL_SOCKET, SO_BROADCAST, "SO_BROADCAST"}, {SOL_SOCKET, SO_OOBINLINE, "SO_OOBINLINE"},
        {IPPROTO_TCP, TCP_NODELAY, "TCP_NODELAY"},  {IPPROTO_TCP, TCP_KEEPIDLE, "TCP_KEEPIDLE"},
        {IPPROTO_IP, IP_TOS, "IP_TOS"},
    };
    for (size_t i = 0; i < sizeof ints / sizeof ints[0]; ++i) {
        int value = ints[i].name == TCP_KEEPIDLE ? 42 : ints[i].name == IP_TOS ? 16 : 1;
        int before = -1, after = -1;
        socklen_t length = sizeof before;
        getsockopt(fd, ints[i].level, ints[i].name, &before, &length);
        int set = setsockopt(fd, ints[i].level, ints[i].name, &value, sizeof value);
        length = sizeof after;
        int got = getsockopt(fd, ints[i].level, ints[i].name, &after, &length);
        printf("%s: before %d set %d get %d after %d length %d\n", ints[i].text, before, set, got,
               after, (int)length);
    }
    int size = 65536;
    CHECK(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size));
    socklen_t length = sizeof size;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length));
    printf("SO_RCVBUF %d\n", size);
    struct timeval limit = {2, 500000}, back;
    CHECK(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
    length = sizeof back;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &back, &length));
    printf("SO_RCVTIMEO %ld.%06ld whole %d\n", (long)back.tv_sec, (long)back.tv_usec,
           length == sizeof back);
    struct linger lingering = {1, 3}, lingerBack;
    CHECK(setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering));
    length = sizeof lingerBack;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerBack, &length));
    printf("SO_LINGER %d %d\n", lingerBack.l_onoff, lingerBack.l_linger);
    int type = 0;
    length = sizeof type;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length));
    printf("SO_TYPE %d\n", type);
    int one = 1;
    CHECK(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, 2));
    unsigned short port;
    int server = listener(0, &port);
    int accepting = 0;
    length = sizeof accepting;
    CHECK(getsockopt(server, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length));
    printf("SO_ACCEPTCONN %d\n", accepting);
    close(server);
    close(fd);
}

static void errors(void)
{
    printf("-- errors\n");
    CHECK(socket(AF_INET, SOCK_STREAM, IPPROTO_UDP));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopback(0);
    CHECK(bind(fd, (struct sockaddr*)&a, 8));
    a.sin_family = AF_UNIX;
    CHECK(bind(fd, (struct sockaddr*)&a, sizeof a));
    CHECK(shutdown(fd, SHUT_RDWR));
    char buffer[4];
    CHECK(recv(fd, buffer, sizeof buffer, 0));
    CHECK(send(fd, "x", 1, MSG_NOSIGNAL));
    CHECK(getpeername(fd, (struct sockaddr*)&a, &(socklen_t){sizeof a}));
    CHECK(listen(fd, 1));
    unsigned short port = portOf(fd);
    int other = socket(AF_INET, SOCK_STREAM, 0);
    a = loopback(port);
    CHECK(bind(other, (struct sockaddr*)&a, sizeof a));
    close(other);
    close(fd);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    signal(SIGPIPE, SIG_IGN);
    echoServer();
    nonBlockingConnect();
    refused();
    datagrams();
    options();
    errors();
    return 0;
}
