// Runs one logging scenario in a process of its own, so that a test can see which stream
// each text reaches and how a fatal error ends the process.
//   log_probe SCENARIO [PROTOCOL_FDS|-] [LOG_FILE|-]
// PROTOCOL_FDS "in,out" calls stillroom_set_protocol_fds first; LOG_FILE opens the log file.
#include "base/bfile.h"
#include "base/hooks.h"
#include "base/log.h"
#include "base/protocolroute.h"
#include "native/knativesystem.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Announces static destruction once a fatal error is under way: it must end the process
// without running static destructors.
std::atomic<bool> fatal{false};
struct Destructor {
    ~Destructor()
    {
        if (fatal)
            std::fputs("static destructor ran\n", stderr);
    }
} destructor;

void logEveryKind()
{
    klog("klog");
    kwarn("kwarn");
    klog_nonewline("nonewline");
    klog_fmt("klog_fmt %d", 5);
    kwarn_fmt("kwarn_fmt %d", 6);
    klog_nonewline_fmt("nonewline_fmt %d", 7);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* scenario = argv[1];
    if (argc > 2 && std::strcmp(argv[2], "-") != 0) {
        int input = -1;
        int output = -1;
        if (std::sscanf(argv[2], "%d,%d", &input, &output) != 2)
            return 2;
        stillroom_set_protocol_fds(input, output);
    }
    // The native layer's hooks, and the log file as the kernel hands it to the base library.
    KNativeSystem::installHooks();
    static BWriteFile logFile;
    if (argc > 3 && std::strcmp(argv[3], "-") != 0) {
        logFile.createNew(argv[3]);
        baseHooks.writeLogFile = [](const BString& text, bool flush) {
            logFile.write(text);
            if (flush)
                logFile.flush();
        };
    }

    if (std::strcmp(scenario, "log") == 0) {
        logEveryKind();
        return 0;
    }
    fatal = true;
    if (std::strcmp(scenario, "kpanic") == 0)
        kpanic("fatal text");
    if (std::strcmp(scenario, "kpanic_fmt") == 0)
        kpanic_fmt("fatal %d", 9);
    if (std::strcmp(scenario, "kpanic_novideo") == 0) {
        KNativeSystem::noVideo = true;
        kpanic("fatal without video");
    }
    if (std::strcmp(scenario, "kpanic_busy") == 0) {
        // Another thread keeps logging while the fatal error ends the process.
        std::atomic<bool> started{false};
        std::thread([&] {
            for (int i = 0;; ++i) {
                klog_fmt("busy %d", i);
                started = true;
            }
        }).detach();
        while (!started)
            std::this_thread::yield();
        kpanic("fatal while busy");
    }
    return 2;
}
