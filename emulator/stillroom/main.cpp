// stillroom: the emulator as a program of its own.
//   stillroom [OPTIONS] [GUEST COMMAND...]
#include "stillroom/startupargs.h"
#include "stillroom/stillroommain.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: stillroom [OPTIONS] [GUEST COMMAND...]\n"
                    "Runs a 32-bit Linux program in the emulator. Without arguments the\n"
                    "options come from cmd.txt in the current folder.\n\n%s",
                    startUpOptionsHelp());
        return 0;
    }
    return StillroomExecutableMain(argc, argv);
}
