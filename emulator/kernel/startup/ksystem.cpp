#include "kernel/startup/ksystem.h"

#include "core/base/hooks.h"

constinit BWriteFile KSystem::logFile;
std::atomic<U32> KSystem::videoOption{0};

U32 KSystem::getMilliesSinceStart()
{
    return baseMilliesSinceStart();
}
