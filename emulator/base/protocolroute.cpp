#include "base/protocolroute.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex routeMutex;
std::atomic<int> inputFd{-1};
std::atomic<int> outputFd{-1};
std::atomic<bool> environmentChecked{false};

const char environmentVariable[] = "STILLROOM_PROTOCOL_STDIO";

}  // namespace

extern "C" void stillroom_set_protocol_fds(int input, int output)
{
    std::lock_guard<std::mutex> lock(routeMutex);
    inputFd.store(input);
    outputFd.store(output);
    environmentChecked.store(true);
}

void checkProtocolEnvironment()
{
    if (environmentChecked.load())
        return;
    std::lock_guard<std::mutex> lock(routeMutex);
    if (environmentChecked.load())
        return;
    if (std::getenv(environmentVariable)) {
        inputFd.store(0);
        outputFd.store(1);
    }
    environmentChecked.store(true);
}

int protocolInputFd()
{
    return inputFd.load();
}

int protocolOutputFd()
{
    return outputFd.load();
}
