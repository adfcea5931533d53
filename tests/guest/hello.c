/* Prints a greeting and its arguments: the smallest program with stdio, strings and
 * the process start-up of the C library. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    printf("hello from i386\n");
    for (int i = 0; i < argc; i++) {
        printf("argv[%d] = %s (%zu bytes)\n", i, argv[i], strlen(argv[i]));
    }
    return 0;
}
