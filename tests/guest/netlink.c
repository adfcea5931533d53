/* Netlink route dumps as a program lists its network interfaces: the links (RTM_GETLINK)
 * and the IPv4 addresses (RTM_GETADDR), parsed message by message and attribute by
 * attribute. Without arguments it prints what holds on any Linux machine (the loopback
 * interface, sequence numbers, the closing message); with "all" it also prints every
 * interface, which only the emulator's fixed list answers the same way each time.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int all;
static unsigned ourPid;

struct request {
    struct nlmsghdr header;
    union {
        struct ifinfomsg link;
        struct ifaddrmsg address;
    } body;
};

/* Sends a dump request and reads replies until the closing message; calls each(message)
 * for the others. Prints whether every message carried the sequence and our port. */
static void dump(int fd, int type, int family, unsigned sequence,
                 void (*each)(struct nlmsghdr*))
{
    struct request r;
    static char buffer[65536];
    int done = 0, good = 1, messages = 0;
    memset(&r, 0, sizeof r);
    r.header.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(struct ifinfomsg)
                                                          : sizeof(struct ifaddrmsg));
    r.header.nlmsg_type = type;
    r.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    r.header.nlmsg_seq = sequence;
    r.body.address.ifa_family = family;
    if (send(fd, &r, r.header.nlmsg_len, 0) < 0) {
        printf("send: -%s\n", strerrorname_np(errno));
        return;
    }
    while (!done) {
        int n = recv(fd, buffer, sizeof buffer, 0);
        struct nlmsghdr* h;
        if (n <= 0) {
            printf("recv: %d\n", n);
            return;
        }
        for (h = (struct nlmsghdr*)buffer; NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_seq != sequence || h->nlmsg_pid != ourPid)
                good = 0;
            if (h->nlmsg_type == NLMSG_DONE) {
                done = 1;
                break;
            }
            ++messages;
            each(h);
        }
    }
    printf("dump %d ended, sequence and port in every message: %d\n", type, good);
    if (all)
        printf("messages: %d\n", messages);
}

static void showLink(struct nlmsghdr* h)
{
    struct ifinfomsg* link = NLMSG_DATA(h);
    struct rtattr* a;
    int length = IFLA_PAYLOAD(h);
    char name[IFNAMSIZ] = "";
    unsigned mtu = 0;
    unsigned char hw[6] = {0}, broadcast[6] = {0};
    for (a = IFLA_RTA(link); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == IFLA_IFNAME)
            snprintf(name, sizeof name, "%s", (char*)RTA_DATA(a));
        else if (a->rta_type == IFLA_MTU)
            memcpy(&mtu, RTA_DATA(a), 4);
        else if (a->rta_type == IFLA_ADDRESS && RTA_PAYLOAD(a) == 6)
            memcpy(hw, RTA_DATA(a), 6);
        else if (a->rta_type == IFLA_BROADCAST && RTA_PAYLOAD(a) == 6)
            memcpy(broadcast, RTA_DATA(a), 6);
    }
    if (!all && strcmp(name, "lo") != 0)
        return;
    printf("link %s index %d type %d up %d loopback %d mtu %u", name, link->ifi_index,
           link->ifi_type, !!(link->ifi_flags & IFF_UP), !!(link->ifi_flags & IFF_LOOPBACK), mtu);
    printf(" hw %02x:%02x:%02x:%02x:%02x:%02x broadcast %02x:%02x:%02x:%02x:%02x:%02x", hw[0],
           hw[1], hw[2], hw[3], hw[4], hw[5], broadcast[0], broadcast[1], broadcast[2],
           broadcast[3], broadcast[4], broadcast[5]);
    if (all)
        printf(" flags %#x length %u", link->ifi_flags, h->nlmsg_len);
    printf("\n");
}

static void showAddress(struct nlmsghdr* h)
{
    struct ifaddrmsg* address = NLMSG_DATA(h);
    struct rtattr* a;
    int length = IFA_PAYLOAD(h);
    char label[IFNAMSIZ] = "";
    unsigned char local[4] = {0}, broadcast[4] = {0};
    int hasBroadcast = 0;
    for (a = IFA_RTA(address); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == IFA_LABEL)
            snprintf(label, sizeof label, "%s", (char*)RTA_DATA(a));
        else if (a->rta_type == IFA_LOCAL)
            memcpy(local, RTA_DATA(a), 4);
        else if (a->rta_type == IFA_BROADCAST) {
            memcpy(broadcast, RTA_DATA(a), 4);
            hasBroadcast = 1;
        }
    }
    if (!all && strcmp(label, "lo") != 0)
        return;
    printf("address %s family %d prefix %d scope %d", label, address->ifa_family,
           address->ifa_prefixlen, address->ifa_scope);
    if (address->ifa_scope == RT_SCOPE_HOST)
        printf(" local %d.%d.%d.%d", local[0], local[1], local[2], local[3]);
    printf(" broadcast %d", hasBroadcast);
    if (hasBroadcast)
        printf(" of the same /24: %d last %d", memcmp(local, broadcast, 3) == 0, broadcast[3]);
    if (all)
        printf(" length %u", h->nlmsg_len);
    printf("\n");
}

int main(int argc, char** argv)
{
    struct sockaddr_nl address;
    socklen_t length = sizeof address;
    int fd;
    setvbuf(stdout, NULL, _IONBF, 0);
    all = argc > 1 && strcmp(argv[1], "all") == 0;
    fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        printf("socket: -%s\n", strerrorname_np(errno));
        return 1;
    }
    memset(&address, 0, sizeof address);
    address.nl_family = AF_NETLINK;
    printf("bind: %d\n", bind(fd, (struct sockaddr*)&address, sizeof address));
    printf("getsockname: %d\n", getsockname(fd, (struct sockaddr*)&address, &length));
    printf("length %d family %d port is pid %d\n", (int)length, address.nl_family,
           address.nl_pid == (unsigned)getpid());
    ourPid = address.nl_pid;
    dump(fd, RTM_GETLINK, AF_UNSPEC, 7, showLink);
    dump(fd, RTM_GETADDR, AF_INET, 8, showAddress);
    if (all) {
        dump(fd, RTM_GETADDR, AF_UNSPEC, 9, showAddress);
        dump(fd, RTM_GETADDR, AF_INET6, 10, showAddress);
    }
    close(fd);
    return 0;
}
