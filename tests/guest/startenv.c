/* Prints its arguments and its environment's TWIN_ entries in order, a line on standard
 * error, and exits with status 3: the start of a program as both kernels give it, for the
 * twin comparison (the emulator adds entries of its own, which are left out). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int compare(const void* a, const void* b)
{
    return strcmp(*(const char* const*)a, *(const char* const*)b);
}

int main(int argc, char** argv, char** envp)
{
    size_t count = 0;
    while (envp[count]) {
        count++;
    }
    qsort(envp, count, sizeof(char*), compare);
    printf("%d arguments\n", argc);
    for (int i = 1; i < argc; i++) {
        printf("argument %s\n", argv[i]);
    }
    for (size_t i = 0; i < count; i++) {
        if (strncmp(envp[i], "TWIN_", 5) == 0) {
            printf("env %s\n", envp[i]);
        }
    }
    fflush(stdout);
    fprintf(stderr, "on standard error\n");
    return 3;
}
