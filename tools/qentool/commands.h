// The qentool subcommands. Each takes the arguments after the command name (argv[0] is
// the command name itself) and returns the process exit status.
#pragma once

#include <ostream>
#include <string>

namespace qentool {

int runBuild(int argc, char** argv);
int runDump(int argc, char** argv);
int runRender(int argc, char** argv);
int runTtp(int argc, char** argv);
int runSynth(int argc, char** argv);
int runSay(int argc, char** argv);
int runUnits(int argc, char** argv);
int runSfx(int argc, char** argv);
int runSettings(int argc, char** argv);
int runCatalogue(int argc, char** argv);

// Compiles one source file (*.lang, *.voice, *.exns) into outDir and returns the path
// written (an exceptions source without entries gives a valid file without rules). Throws
// SourceError with "file:line: message" for a source error, and for output the engine's loaders
// reject.
std::string compileSource(const std::string& path, const std::string& outDir);

// Prints a data file (.tts, .vcx, .exc) as source. False, with the reason (naming the
// chunk and the offset) in error, when the engine's loaders reject it.
bool dumpFile(const std::string& path, std::ostream& out, std::string& error);

}  // namespace qentool
