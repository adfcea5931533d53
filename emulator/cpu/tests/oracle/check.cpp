// Comparing the emulator with the host, operand generators and the qemu-i386 runner.

#include "oracle.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace oracle {
namespace {

constexpr U32 COMPARED_FLAGS = ARITHMETIC_FLAGS | 0x400;
constexpr int MISMATCHES_SHOWN = 8;

std::string hex(U64 value, int digits = 8)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string describeRegs(const State& state)
{
    static const char* const names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += std::string(i ? " " : "") + names[i] + "=" + hex(state.regs[i]);
    return text + " flags=" + hex(state.flags, 3);
}

// An XMM register as two quadwords, high first.
std::string describeXmm(const U8* bytes)
{
    U64 low = 0, high = 0;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
    return hex(high, 16) + ":" + hex(low, 16);
}

std::string describe(const Outcome& outcome)
{
    if (outcome.fault.signal)
        return "signal " + std::to_string(outcome.fault.signal) + " code " +
               std::to_string(outcome.fault.code) + " address " + hex(outcome.fault.address);
    return describeRegs(outcome.state);
}

// Faults match by signal and si_code; the address only for memory faults, where it is
// the data address (for the others it is the host's instruction address).
bool sameFault(const Fault& host, const Fault& emulated)
{
    if (host.signal != emulated.signal || host.code != emulated.code)
        return false;
    if (host.signal == SIGSEGV || host.signal == SIGBUS)
        return host.address == emulated.address;
    return true;
}

bool sameOutcome(const Outcome& host, const Outcome& emulated, U32 undefinedFlags)
{
    if (!sameFault(host.fault, emulated.fault))
        return false;
    if (std::memcmp(host.state.regs, emulated.state.regs, sizeof host.state.regs) != 0)
        return false;
    if (std::memcmp(host.state.memory, emulated.state.memory, MEMORY_SIZE) != 0)
        return false;
    if (std::memcmp(host.state.xmm, emulated.state.xmm, sizeof host.state.xmm) != 0 ||
        std::memcmp(host.state.mm, emulated.state.mm, sizeof host.state.mm) != 0 ||
        host.state.mxcsr != emulated.state.mxcsr)
        return false;
    const U32 compared = COMPARED_FLAGS & ~undefinedFlags;
    return (host.state.flags & compared) == (emulated.state.flags & compared);
}

}  // namespace

const Form& form(const std::string& name)
{
    for (const Form& candidate : forms())
        if (candidate.name == name)
            return candidate;
    ADD_FAILURE() << "no oracle form named " << name;
    static const Form none;
    return none;
}

namespace {

using Runner = std::vector<Outcome> (*)(const std::vector<U8>&, const std::vector<State>&);

::testing::AssertionResult matches(Runner run, const Form& form, const std::vector<State>& inputs,
                                   const Emulate& emulate)
{
    if (form.bytes.empty())
        return ::testing::AssertionFailure() << "form " << form.name << " has no bytes";
    std::vector<Outcome> host;
    try {
        host = run(form.bytes, inputs);
    } catch (const std::exception& error) {
        return ::testing::AssertionFailure() << form.name << ": " << error.what();
    }
    int mismatches = 0;
    std::ostringstream report;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Outcome emulated = emulate(inputs[i]);
        const U32 undefined = form.undefinedAfter(inputs[i]);
        if (sameOutcome(host[i], emulated, undefined))
            continue;
        if (++mismatches <= MISMATCHES_SHOWN) {
            report << "\n  in:       " << describeRegs(inputs[i])
                   << "\n  real:     " << describe(host[i])
                   << "\n  emulated: " << describe(emulated)
                   << "\n  (flags compared: " << hex(COMPARED_FLAGS & ~undefined, 3) << ")";
            if (std::memcmp(host[i].state.memory, emulated.state.memory, MEMORY_SIZE) != 0)
                report << "\n  memory differs";
            for (int x = 0; x < 8; ++x)
                if (std::memcmp(host[i].state.xmm[x], emulated.state.xmm[x], 16) != 0)
                    report << "\n  xmm" << x << " host " << describeXmm(host[i].state.xmm[x])
                           << " emulated " << describeXmm(emulated.state.xmm[x]);
            for (int x = 0; x < 8; ++x)
                if (host[i].state.mm[x] != emulated.state.mm[x])
                    report << "\n  mm" << x << " host " << hex(host[i].state.mm[x], 16)
                           << " emulated " << hex(emulated.state.mm[x], 16);
            if (host[i].state.mxcsr != emulated.state.mxcsr)
                report << "\n  mxcsr host " << hex(host[i].state.mxcsr, 4) << " emulated "
                       << hex(emulated.state.mxcsr, 4);
        }
    }
    if (mismatches == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << form.name << ": " << mismatches << " of "
                                         << inputs.size() << " cases differ" << report.str();
}

}  // namespace

::testing::AssertionResult matchesHost(const Form& form, const std::vector<State>& inputs,
                                       const Emulate& emulate)
{
    if (form.i386Only)
        return ::testing::AssertionFailure()
               << form.name << " exists only in 32-bit mode: check it with matchesI386";
    return matches(runOnHost, form, inputs, emulate);
}

::testing::AssertionResult matchesI386(const Form& form, const std::vector<State>& inputs,
                                       const Emulate& emulate)
{
    return matches(runOnI386, form, inputs, emulate);
}

::testing::AssertionResult matchesI386Low(const Form& form, const std::vector<State>& inputs,
                                          const Emulate& emulate)
{
    return matches(runOnI386Low, form, inputs, emulate);
}

std::vector<U32> edgeValues(U32 width)
{
    const U32 ones = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    const U32 sign = 1u << (width - 1);
    std::vector<U32> values = {0, 1, 2, 0x0F, 0x10, sign - 1, sign, sign + 1, ones - 1, ones};
    for (U32& value : values)
        value &= ones;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::vector<OperandCase> operandCases(U32 width, U32 randomCount, U32 seed)
{
    const U32 ones = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    std::vector<OperandCase> cases;
    const std::vector<U32> edges = edgeValues(width);
    for (U32 dst : edges)
        for (U32 src : edges)
            for (bool cf : {false, true})
                cases.push_back({dst, src, cf});
    std::mt19937 random(seed);
    for (U32 i = 0; i < randomCount; ++i) {
        const U32 dst = U32(random()) & ones;
        const U32 src = U32(random()) & ones;
        cases.push_back({dst, src, (random() & 1) != 0});
    }
    return cases;
}

bool haveQemuI386()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/qemu-i386").c_str(), X_OK) == 0)
            return true;
    return false;
}

std::vector<std::string> runI386(const std::string& program)
{
    std::vector<std::string> lines;
    FILE* output = popen(("qemu-i386 '" + program + "'").c_str(), "r");
    if (!output) {
        ADD_FAILURE() << "cannot start qemu-i386 " << program;
        return lines;
    }
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, output)) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    const int status = pclose(output);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << program << " under qemu-i386 ended with status " << status;
    return lines;
}

}  // namespace oracle
