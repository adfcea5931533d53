/* Runs the command lines of a table one after another, each as a child process, so that a
   table's lines take one start of the emulator instead of one each.

       linesrunner TABLE MARK

   TABLE holds the lines: each argument ended by a NUL, each line by one more NUL. Each line
   runs as execv(first argument, arguments) with this program's standard streams, working
   folder and environment; after it has ended this program writes "\nMARK INDEX STATUS\n",
   STATUS as a shell reports it (the exit status, or 128 and the signal). Exits 0 once every
   line has run, 1 when the table cannot be read or a child cannot be made. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static void writeAll(const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t done = write(1, text, length);
        if (done <= 0)
            return;
        text += done;
        length -= (size_t)done;
    }
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: linesrunner TABLE MARK\n");
        return 1;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        perror(argv[1]);
        return 1;
    }
    char *table = malloc((size_t)info.st_size + 2);
    size_t size = 0;
    while (table && size < (size_t)info.st_size) {
        const ssize_t got = read(fd, table + size, (size_t)info.st_size - size);
        if (got <= 0)
            break;
        size += (size_t)got;
    }
    close(fd);
    if (!table || size != (size_t)info.st_size) {
        fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    table[size] = table[size + 1] = 0;

    char *arguments[256];
    size_t at = 0;
    for (int index = 0; at < size; ++index) {
        int count = 0;
        while (at < size && table[at] != 0 && count < 255) {
            arguments[count++] = table + at;
            at += strlen(table + at) + 1;
        }
        arguments[count] = NULL;
        ++at; /* the line's end */
        if (count == 0)
            continue;
        const pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            return 1;
        }
        if (pid == 0) {
            execv(arguments[0], arguments);
            perror(arguments[0]);
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                perror("waitpid");
                return 1;
            }
        }
        const int shown = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        char mark[256];
        const int length = snprintf(mark, sizeof mark, "\n%s %d %d\n", argv[2], index, shown);
        writeAll(mark, (size_t)length);
    }
    return 0;
}
