#include "kernel/startup/ksystem.h"

#include "native/knativesystem.h"

constinit BWriteFile KSystem::logFile;
std::atomic<U32> KSystem::videoOption{0};
std::atomic<U32> KSystem::cpuAffinityCountForApp{0};
std::atomic<U32> KSystem::wineMajorVersion{0};

U32 KSystem::getMilliesSinceStart()
{
    return KNativeSystem::getTicks();
}
