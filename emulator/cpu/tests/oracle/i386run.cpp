// Running instruction bytes in 32-bit mode: the i386 runner program under qemu-i386.

#include "oracle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace oracle {
namespace {

// Wire layout of a state (the runner's struct, without padding): EAX to EDI, FLAGS, the
// memory buffer, XMM0 to XMM7, MM0 to MM7, MXCSR; an outcome adds signal, code, address.
constexpr size_t STATE_BYTES = 8 * 4 + 4 + MEMORY_SIZE + 8 * 16 + 8 * 8 + 4;
constexpr size_t OUTCOME_BYTES = STATE_BYTES + 3 * 4;

void put(std::string& out, const void* data, size_t size)
{
    out.append(static_cast<const char*>(data), size);
}

void putState(std::string& out, const State& state)
{
    put(out, state.regs, sizeof state.regs);
    put(out, &state.flags, 4);
    put(out, state.memory, MEMORY_SIZE);
    put(out, state.xmm, sizeof state.xmm);
    put(out, state.mm, sizeof state.mm);
    put(out, &state.mxcsr, 4);
}

const U8* getState(const U8* in, State& state)
{
    auto get = [&](void* data, size_t size) {
        std::memcpy(data, in, size);
        in += size;
    };
    get(state.regs, sizeof state.regs);
    get(&state.flags, 4);
    get(state.memory, MEMORY_SIZE);
    get(state.xmm, sizeof state.xmm);
    get(state.mm, sizeof state.mm);
    get(&state.mxcsr, 4);
    return in;
}

std::string temporaryPath(const char* name)
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/" + name + "XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw std::runtime_error("oracle: cannot create a temporary file");
    close(fd);
    return path;
}

std::vector<Outcome> runRunner(const char* runner, const std::vector<U8>& bytes,
                               const std::vector<State>& inputs);

}  // namespace

std::vector<Outcome> runOnI386(const std::vector<U8>& bytes, const std::vector<State>& inputs)
{
    return runRunner(ORACLE_I386_RUNNER, bytes, inputs);
}

std::vector<Outcome> runOnI386Low(const std::vector<U8>& bytes, const std::vector<State>& inputs)
{
    return runRunner(ORACLE_I386_LOW_RUNNER, bytes, inputs);
}

namespace {

std::vector<Outcome> runRunner(const char* runner, const std::vector<U8>& bytes,
                               const std::vector<State>& inputs)
{
    std::string request;
    const U32 length = U32(bytes.size());
    const U32 count = U32(inputs.size());
    put(request, &length, 4);
    put(request, bytes.data(), bytes.size());
    put(request, &count, 4);
    for (const State& state : inputs)
        putState(request, state);

    const std::string inPath = temporaryPath("oracle-in-");
    const std::string outPath = temporaryPath("oracle-out-");
    FILE* file = std::fopen(inPath.c_str(), "wb");
    const bool written =
        file && std::fwrite(request.data(), 1, request.size(), file) == request.size();
    if (file)
        std::fclose(file);
    int status = -1;
    if (written)
        status = std::system(
            ("qemu-i386 '" + std::string(runner) + "' < '" + inPath + "' > '" + outPath + "'")
                .c_str());
    std::string reply;
    if (FILE* result = std::fopen(outPath.c_str(), "rb")) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, result)) > 0)
            reply.append(buffer, got);
        std::fclose(result);
    }
    unlink(inPath.c_str());
    unlink(outPath.c_str());
    if (!written || status != 0 || reply.size() != inputs.size() * OUTCOME_BYTES)
        throw std::runtime_error("oracle: the i386 runner failed (status " +
                                 std::to_string(status) + ", " + std::to_string(reply.size()) +
                                 " bytes back)");

    std::vector<Outcome> outcomes(inputs.size());
    const U8* in = reinterpret_cast<const U8*>(reply.data());
    for (Outcome& outcome : outcomes) {
        in = getState(in, outcome.state);
        U32 fault[3];
        std::memcpy(fault, in, sizeof fault);
        in += sizeof fault;
        outcome.fault.signal = int(fault[0]);
        outcome.fault.code = int(fault[1]);
        outcome.fault.address = fault[2];
    }
    return outcomes;
}

}  // namespace

}  // namespace oracle
