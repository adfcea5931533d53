/* A Windows console program for Wine under the emulator: a line on standard output, one
   from a second thread, and an exit status that is not 0 when either fails. */
#include <stdio.h>
#include <windows.h>

static DWORD WINAPI worker(LPVOID argument)
{
    return *(const DWORD*)argument * 2;
}

int main(int argc, char** argv)
{
    DWORD value = 21, result = 0;
    HANDLE thread = CreateThread(NULL, 0, worker, &value, 0, NULL);
    if (!thread || WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(thread, &result))
        return 2;
    CloseHandle(thread);
    printf("hello from Windows under Wine: %d argument(s), thread result %lu\n", argc - 1,
           (unsigned long)result);
    for (int i = 1; i < argc; i++)
        printf("argument %d: %s\n", i, argv[i]);
    return result == 42 ? 0 : 1;
}
