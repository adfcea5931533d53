// stillroom-run: runs a flat binary of i386 code in the interpreter and prints the
// registers and flags where it stopped.
//
//   stillroom-run [--base ADDRESS] [--stack ADDRESS] [--set REG=VALUE]... [--flags VALUE]
//                 [--step] [--repeat N] [--time] [--max-seconds S] FILE
//
// The code is mapped at --base (default 0x08048000) with a 1 MB stack below --stack
// (default 0x0C000000) and runs from its first byte until it reaches the byte after its
// last one (the sentinel), a fault or a signal. --set gives a register a start value
// (eax ... edi, decimal or 0x hex); --flags sets FLAGS; --step runs with the trap flag
// and prints EIP after each instruction; --repeat runs the whole code N times, each in a
// fresh address space; --time prints the wall time of the runs; --max-seconds ends a run
// that has not stopped after S seconds of wall time.
//
// The result lines go to standard output; the emulator's own log lines (stack traces of
// unhandled exceptions, warnings) to standard error.
//
// Exit status: 0 at the sentinel; 2 for a fault, a processor exception or a signal; 3 for
// an instruction without a handler yet ("not yet runnable"); 4 when the time limit ended
// the run; 1 for bad arguments.
#include "blobrunner.h"
#include "cpu/cpu.h"
#include "isa/instructionset.h"
#include "kernel/startup/kgates.h"
#include "native/knativesystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char* const REGISTER_NAMES[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

int usage()
{
    std::fprintf(stderr,
                 "usage: stillroom-run [--base ADDRESS] [--stack ADDRESS] [--set REG=VALUE]... "
                 "[--flags VALUE] [--step] [--repeat N] [--time] [--max-seconds S] FILE\n");
    return 1;
}

bool parseNumber(const char* text, U32& value)
{
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 0);
    if (!*text || *end || parsed > 0xFFFFFFFFull)
        return false;
    value = U32(parsed);
    return true;
}

struct Setting {
    U32 reg;
    U32 value;
};

void printFlags(FILE* out, U32 flags)
{
    static const struct {
        U32 bit;
        const char* name;
    } names[] = {{CF, "CF"}, {PF, "PF"}, {AF, "AF"}, {ZF, "ZF"},
                 {SF, "SF"}, {TF, "TF"}, {DF, "DF"}, {OF, "OF"}};
    std::fprintf(out, "flags=%08x", flags);
    for (const auto& flag : names) {
        if (flags & flag.bit)
            std::fprintf(out, " %s", flag.name);
    }
    std::fprintf(out, "\n");
}

}  // namespace

int main(int argc, char** argv)
{
    installInstructionSet();
    installKernelGates();
    KNativeSystem::installHooks();
    BlobRunOptions options;
    std::vector<Setting> settings;
    U32 flags = 0;
    bool setFlags = false;
    bool step = false;
    bool time = false;
    U32 repeat = 1;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(arg, "--base") && hasValue) {
            if (!parseNumber(argv[++i], options.base))
                return usage();
        } else if (!std::strcmp(arg, "--stack") && hasValue) {
            if (!parseNumber(argv[++i], options.stackTop))
                return usage();
        } else if (!std::strcmp(arg, "--flags") && hasValue) {
            if (!parseNumber(argv[++i], flags))
                return usage();
            setFlags = true;
        } else if (!std::strcmp(arg, "--repeat") && hasValue) {
            if (!parseNumber(argv[++i], repeat) || repeat == 0)
                return usage();
        } else if (!std::strcmp(arg, "--set") && hasValue) {
            const std::string setting = argv[++i];
            const size_t equals = setting.find('=');
            U32 reg = 8;
            for (U32 r = 0; r < 8; ++r) {
                if (setting.compare(0, equals, REGISTER_NAMES[r]) == 0)
                    reg = r;
            }
            U32 value = 0;
            if (equals == std::string::npos || reg == 8 ||
                !parseNumber(setting.c_str() + equals + 1, value))
                return usage();
            settings.push_back({reg, value});
        } else if (!std::strcmp(arg, "--max-seconds") && hasValue) {
            char* end = nullptr;
            options.maxSeconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.maxSeconds > 0))
                return usage();
        } else if (!std::strcmp(arg, "--step")) {
            step = true;
        } else if (!std::strcmp(arg, "--time")) {
            time = true;
        } else if (arg[0] == '-' || path) {
            return usage();
        } else {
            path = arg;
        }
    }
    if (!path)
        return usage();
    std::string error;
    const std::vector<U8> code = readBlobFile(path, error);
    if (!error.empty()) {
        std::fprintf(stderr, "stillroom-run: %s\n", error.c_str());
        return 1;
    }

    // The results keep standard output; the emulator's log lines, which go to standard
    // output too, are sent to standard error for the run.
    std::fflush(stdout);
    FILE* const results = fdopen(dup(STDOUT_FILENO), "w");
    if (!results || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "stillroom-run: cannot keep standard output apart\n");
        return 1;
    }

    BlobRunResult result;
    const auto start = std::chrono::steady_clock::now();
    for (U32 run = 0; run < repeat; ++run) {
        BlobRunner runner(code, options);
        CPU* cpu = runner.cpu();
        for (const Setting& setting : settings)
            cpu->regs[setting.reg] = setting.value;
        if (setFlags)
            cpu->setFlags(flags, 0x00000FD5);
        if (step)
            cpu->setFlags(TF, TF);
        // Only --step prints the single steps: a debug trap the code raises itself (ICEBP) is
        // stepped over silently.
        result = runner.run([&](CPU* stepped) {
            if (step)
                std::fprintf(results, "step eip=%08x\n", stepped->getEipAddress());
        });
        if (result.stop != BlobRunResult::Stop::Sentinel)
            break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    switch (result.stop) {
    case BlobRunResult::Stop::Sentinel:
        std::fprintf(results, "stop=sentinel\n");
        break;
    case BlobRunResult::Stop::Fault:
        std::fprintf(results, "stop=fault signal=%u code=%u address=%08x eip=%08x\n",
                     result.fault.signal, result.fault.code, result.fault.address,
                     result.fault.eip);
        break;
    case BlobRunResult::Stop::Signal:
        if (result.notYetRunnable) {
            std::fprintf(results, "not yet runnable: %s (%s) at %08x\n",
                         result.instructionHandler.c_str(), result.instructionName.c_str(),
                         result.eip);
        } else {
            std::fprintf(results, "stop=signal signal=%u code=%u eip=%08x\n", result.signal.signal,
                         result.signal.code, result.signal.eip);
        }
        break;
    case BlobRunResult::Stop::TimeLimit:
        std::fprintf(results, "stop=time-limit seconds=%g\n", options.maxSeconds);
        break;
    case BlobRunResult::Stop::StepLimit:
        std::fprintf(results, "stop=step-limit steps=%u\n", options.maxRunSteps);
        break;
    case BlobRunResult::Stop::Exception:
        std::fprintf(results, "stop=exception signal=%u trap=%u error=%x eip=%08x\n",
                     result.exception.signal, result.exception.trap, result.exception.error,
                     result.eip);
        break;
    }
    for (U32 r = 0; r < 8; ++r)
        std::fprintf(results, "%s=%08x%s", REGISTER_NAMES[r], result.regs[r], r == 7 ? "\n" : " ");
    std::fprintf(results, "eip=%08x ", result.eip);
    printFlags(results, result.flags);
    if (time)
        std::fprintf(results, "time=%.6f\n", seconds);
    std::fflush(results);
    if (result.stop == BlobRunResult::Stop::Sentinel)
        return 0;
    if (result.stop == BlobRunResult::Stop::Signal && result.notYetRunnable)
        return 3;
    if (result.stop == BlobRunResult::Stop::TimeLimit || result.stop == BlobRunResult::Stop::StepLimit)
        return 4;
    return 2;
}
