/* What a program learns about itself and the machine from /proc, /sys and /dev, printed as
 * relations that hold on any Linux machine rather than as the values, which differ between
 * the emulated machine and this one: the twin run on this machine's kernel must print the
 * same lines. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char text[1 << 20];

/* The whole file into text, NUL-terminated; its length, or -1. */
static long readFile(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    long length = 0;
    for (;;) {
        ssize_t n = read(fd, text + length, sizeof text - 1 - (size_t)length);
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) {
            break;
        }
        length += n;
    }
    close(fd);
    text[length] = 0;
    return length;
}

static void say(const char* what, int holds)
{
    printf("%s: %s\n", what, holds ? "yes" : "no");
}

static int countLinesStarting(const char* prefix)
{
    int count = 0;
    size_t n = strlen(prefix);
    for (const char* line = text; *line;) {
        if (strncmp(line, prefix, n) == 0) {
            count++;
        }
        const char* end = strchr(line, '\n');
        if (!end) {
            break;
        }
        line = end + 1;
    }
    return count;
}

/* The value after "Name:\t" on its own line, or -1. */
static long field(const char* name)
{
    char key[64];
    snprintf(key, sizeof key, "\n%s:", name);
    const char* at = strstr(text, key);
    if (!at && strncmp(text, key + 1, strlen(key + 1)) == 0) {
        at = text - 1;
    }
    if (!at) {
        return -1;
    }
    return strtol(at + strlen(key), NULL, 10);
}

/* Processors in a list such as "0-7" or "0"; -1 when the text is not one. */
static int cpusInList(const char* list)
{
    char* end;
    long first = strtol(list, &end, 10);
    if (end == list || first != 0) {
        return -1;
    }
    if (*end == '\n' || *end == 0) {
        return 1;
    }
    if (*end != '-') {
        return -1;
    }
    long last = strtol(end + 1, &end, 10);
    return (*end == '\n' || *end == 0) ? (int)last + 1 : -1;
}

static void self(const char* program)
{
    char target[4096];
    ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
    const char* name = strrchr(program, '/');
    name = name ? name + 1 : program;
    int named = 0;
    if (n > 0) {
        target[n] = 0;
        const char* base = strrchr(target, '/');
        named = base && strcmp(base + 1, name) == 0;
    }
    say("/proc/self/exe names this program", named);

    DIR* fds = opendir("/proc/self/fd");
    int sawOwn = 0, sawOutput = 0;
    if (fds) {
        char own[16];
        snprintf(own, sizeof own, "%d", dirfd(fds));
        for (struct dirent* entry; (entry = readdir(fds));) {
            if (strcmp(entry->d_name, own) == 0) {
                sawOwn = 1;
            } else if (strcmp(entry->d_name, "1") == 0) {
                sawOutput = 1;
            }
        }
        closedir(fds);
    }
    say("/proc/self/fd lists the listing's own descriptor", sawOwn);
    say("/proc/self/fd lists standard output", sawOutput);

    int fd = open("/proc/self/fd/1", O_WRONLY);
    say("/proc/self/fd/1 opens for writing", fd >= 0);
    if (fd >= 0) {
        close(fd);
    }

    say("/proc/self/status reads", readFile("/proc/self/status") > 0);
    say("its Name line comes first", strncmp(text, "Name:\t", 6) == 0);
    say("its Pid is getpid()", field("Pid") == (long)getpid());
    say("its PPid is getppid()", field("PPid") == (long)getppid());
}

static void machine(void)
{
    long length = readFile("/proc/cpuinfo");
    say("/proc/cpuinfo reads", length > 0);
    int processors = countLinesStarting("processor\t: ");
    int numbered = 1;
    for (int i = 0; i < processors; i++) {
        char line[32];
        snprintf(line, sizeof line, "processor\t: %d\n", i);
        numbered = numbered && strstr(text, line) != NULL;
    }
    say("/proc/cpuinfo numbers its processors from 0", processors > 0 && numbered);
    say("/proc/cpuinfo gives each a model name",
        countLinesStarting("model name\t: ") == processors);

    int online = readFile("/sys/devices/system/cpu/online") > 0 ? cpusInList(text) : -1;
    say("/sys/devices/system/cpu/online is a list from 0", online > 0);
    say("it counts the processors of /proc/cpuinfo", online == processors);
    say("sysconf counts the same", sysconf(_SC_NPROCESSORS_ONLN) == online);
    int present = readFile("/sys/devices/system/cpu/present") > 0 ? cpusInList(text) : -1;
    say("/sys/devices/system/cpu/present agrees", present == online);
    char path[128];
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/core_id", online - 1);
    say("the last processor has a topology", readFile(path) > 0);
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d", online);
    say("no processor beyond it", access(path, F_OK) != 0);

    say("/proc/meminfo reads", readFile("/proc/meminfo") > 0);
    long total = field("MemTotal");
    long free = field("MemFree");
    say("it starts with MemTotal", strncmp(text, "MemTotal:", 9) == 0);
    say("free memory is part of the total", total > 0 && free >= 0 && free <= total);

    say("/proc/uptime reads", readFile("/proc/uptime") > 0);
    double up = -1, idle = -1;
    char end = 0;
    int fields = sscanf(text, "%lf %lf%c", &up, &idle, &end);
    say("it holds two numbers and a line end", fields == 3 && end == '\n');
    say("the uptime is not negative", up >= 0 && idle >= 0);

    say("/proc/stat reads", readFile("/proc/stat") > 0);
    say("it starts with the processors' line", strncmp(text, "cpu ", 4) == 0);
}

static void devices(void)
{
    unsigned char bytes[16];
    int fd = open("/dev/zero", O_RDONLY);
    memset(bytes, 0xAA, sizeof bytes);
    int zeros = fd >= 0 && read(fd, bytes, sizeof bytes) == (ssize_t)sizeof bytes;
    for (size_t i = 0; i < sizeof bytes; i++) {
        zeros = zeros && bytes[i] == 0;
    }
    say("/dev/zero reads zeros", zeros);
    close(fd);

    fd = open("/dev/null", O_RDWR);
    say("/dev/null takes a write whole", fd >= 0 && write(fd, "0123456789", 10) == 10);
    say("/dev/null reads nothing", fd >= 0 && read(fd, bytes, sizeof bytes) == 0);
    close(fd);

    unsigned char first[32], second[32];
    fd = open("/dev/urandom", O_RDONLY);
    int random = fd >= 0 && read(fd, first, sizeof first) == (ssize_t)sizeof first &&
                 read(fd, second, sizeof second) == (ssize_t)sizeof second;
    say("/dev/urandom reads", random);
    say("its bytes do not repeat", random && memcmp(first, second, sizeof first) != 0);
    close(fd);
}

int main(int argc, char** argv)
{
    (void)argc;
    self(argv[0]);
    machine();
    devices();
    return 0;
}
