#include "kernel/process/kprogramstack.h"

#include "base/log.h"
#include "base/platform.h"
#include "cpu/cpu.h"
#include "memory/kmemory.h"

namespace {

constexpr U32 PAGE_SIZE = 4096;
// Clock ticks per second that times report.
constexpr U32 CLOCK_TICKS = 100;

void pushZeros(CPU* cpu, U32 count)
{
    for (U32 i = 0; i < count; ++i)
        cpu->push32(0);
}

}  // namespace

U32 writeStackString(CPU* cpu, const BString& text)
{
    pushZeros(cpu, (U32(text.length()) + 4) / 4);
    const U32 address = cpu->regs[ESP];
    cpu->memory->strcpy(address, text.c_str());
    return address;
}

bool buildInitialStack(CPU* cpu, const BString& name, const std::vector<BString>& args,
                       const std::vector<BString>& env, const KAuxiliaryValues& aux,
                       std::vector<BString>& path)
{
    if (args.size() > K_MAX_STACK_ARGS) {
        kwarn_fmt("Too many args: %d is max", K_MAX_STACK_ARGS);
        return false;
    }
    if (env.size() > K_MAX_STACK_ENV) {
        kwarn_fmt("Too many env: %d is max", K_MAX_STACK_ENV);
        return false;
    }

    pushZeros(cpu, 3);
    writeStackString(cpu, name);

    std::vector<U32> envAddresses(env.size());
    for (size_t i = 0; i < env.size(); ++i) {
        envAddresses[i] = writeStackString(cpu, env[i]);
        if (env[i].startsWith("PATH="))
            env[i].substr(5).split(':', path);
    }
    std::vector<U32> argAddresses(args.size());
    for (size_t i = args.size(); i-- > 0;)
        argAddresses[i] = writeStackString(cpu, args[i]);

    // AT_RANDOM's 16 bytes: the C library's stack-protector and pointer-guard secret, so
    // they come from the host's non-deterministic source, new for every program.
    U32 random[4];
    Platform::getRandomBytes(random, sizeof random);
    for (U32 word : random)
        cpu->push32(word);
    const U32 randomAddress = cpu->regs[ESP];

    pushZeros(cpu, 2);
    const U32 platformAddress = writeStackString(cpu, BString("i686", true));
    pushZeros(cpu, 4);

    const U32 auxv[][2] = {
        {randomAddress, K_AT_RANDOM},
        {CLOCK_TICKS, K_AT_CLKTCK},
        {platformAddress, K_AT_PLATFORM},
        {aux.effectiveGroupId, K_AT_EGID},
        {aux.groupId, K_AT_GID},
        {aux.effectiveUserId, K_AT_EUID},
        {aux.userId, K_AT_UID},
        {aux.entry, K_AT_ENTRY},
        {aux.loadAddress, K_AT_BASE},
        {PAGE_SIZE, K_AT_PAGESZ},
        {aux.phnum, K_AT_PHNUM},
        {aux.phentsize, K_AT_PHENT},
        {aux.phdr, K_AT_PHDR},
        {0, K_AT_SECURE},
    };
    for (const auto& [value, type] : auxv) {
        cpu->push32(value);
        cpu->push32(type);
    }

    cpu->push32(0);
    for (size_t i = envAddresses.size(); i-- > 0;)
        cpu->push32(envAddresses[i]);
    cpu->push32(0);
    for (size_t i = argAddresses.size(); i-- > 0;)
        cpu->push32(argAddresses[i]);
    cpu->push32(U32(args.size()));
    return true;
}
