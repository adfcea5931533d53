// qentool: the engine's data and signal tool. Each subcommand lives in its own source file
// and is reached through its run function, which gets the arguments from the subcommand's
// name on (argv[0] is the name).
#include <cstdio>
#include <cstring>

int runRender(int argc, char** argv);

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* summary;
};

const Command commands[] = {
    {"render", runRender, "render FRAMES.tsv --rate R [--cascade] -o OUT.wav"},
};

int usage()
{
    std::fprintf(stderr, "usage: qentool COMMAND [ARGS...]\n");
    for (const Command& c : commands)
        std::fprintf(stderr, "  qentool %s\n", c.summary);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    for (const Command& c : commands)
        if (std::strcmp(argv[1], c.name) == 0)
            return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "qentool: unknown command '%s'\n", argv[1]);
    return usage();
}
