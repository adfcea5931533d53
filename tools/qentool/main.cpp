// qentool: the engine's data compiler and inspector.
//
//   qentool build SRC_DIR OUT_DIR   compile *.lang, *.voice and *.exns sources
//   qentool dump FILE               print a .tts, .vcx or .exc file as source
//   qentool render FRAMES.tsv --rate R [--cascade] -o OUT.wav
//                                   render formant frames into a WAV file
//   qentool ttp --lang DIR [--voice N] [--mark POS,PARAM,VALUE] TEXT
//                                   print the phoneme, grammar and prosody strings of TEXT
//   qentool synth --voice FILE.vcx --lang DIR (--phonemes STRING | TEXT) [--rate R] -o OUT.wav
//                                   speak with a rule voice into a WAV file
//   qentool say --engine DIR [--voice IDENTIFIER] [--rate R] -o OUT.wav TEXT
//   qentool units --engine DIR [--voice IDENTIFIER] [--rate R] [-o OUT.wav] TEXT
//                                   speak with a voice of an engine folder
//   qentool sfx OUT_DIR             write the sound-effect clips beep01.wav ...
//   qentool settings (FILE.ini | --engine DIR)
//                                   print the settings the engine reads
//   qentool catalogue (FILE.vcn | --engine DIR)
//                                   print a voice catalogue (or build an engine folder's)
#include "commands.h"

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* usage;
};

const Command Commands[] = {
    {"build", qentool::runBuild, "build SRC_DIR OUT_DIR   compile the sources of SRC_DIR"},
    {"dump", qentool::runDump, "dump FILE               print a data file as source"},
    {"render", qentool::runRender,
     "render FRAMES.tsv --rate R [--cascade] -o OUT.wav   render formant frames"},
    {"ttp", qentool::runTtp,
     "ttp --lang DIR [--voice N] [--mark POS,PARAM,VALUE] TEXT   text to phonemes"},
    {"synth", qentool::runSynth,
     "synth --voice FILE.vcx --lang DIR (--phonemes STRING | TEXT) [--rate R] -o OUT.wav"},
    {"units", qentool::runUnits,
     "units --engine DIR [--voice IDENTIFIER] [--rate R] [-o OUT.wav] TEXT   the units chosen"},
    {"say", qentool::runSay,
     "say --engine DIR [--voice IDENTIFIER] [--rate R] -o OUT.wav TEXT   speak text"},
    {"sfx", qentool::runSfx, "sfx OUT_DIR             write the sound-effect clips"},
    {"settings", qentool::runSettings,
     "settings (FILE.ini | --engine DIR)   print the settings the engine reads"},
    {"catalogue", qentool::runCatalogue,
     "catalogue (FILE.vcn | --engine DIR)  print a voice catalogue"},
};

int usage()
{
    std::fprintf(stderr, "usage:\n");
    for (const Command& c : Commands)
        std::fprintf(stderr, "  qentool %s\n", c.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    for (const Command& c : Commands)
        if (std::strcmp(argv[1], c.name) == 0)
            return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "qentool: unknown command '%s'\n", argv[1]);
    return usage();
}
