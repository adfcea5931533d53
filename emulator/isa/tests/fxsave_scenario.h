// The FXSAVE comparisons' shared parts: which image offsets are compared with the host's,
// and the random scenarios both the host and the emulator run before their FXSAVE.
#pragma once

#include "base/types.h"
#include "hoststate.h"

#include <random>
#include <string>
#include <vector>

namespace fxsavescenario {

using Rng = std::mt19937_64;

// Offsets that the comparison with the host leaves out: the last opcode, instruction
// and data pointers (6 to 23), which the unit does not keep; the upper half of the MXCSR
// mask (30 and 31), where some hosts have bits of their own; bytes 10 to 15 of each
// register slot, which FXSAVE leaves alone; and from 288 on, where a 64-bit host stores
// XMM8-15 and the 32-bit image keeps what was there.
bool comparedWithHost(U32 offset);

// The first compared offset where the two images differ, or "".
std::string firstDifference(const U8* host, const U8* emu, bool (*compared)(U32));

// The instructions both sides run: FRSTOR of a random 108-byte image (control word
// with every exception masked, any status word, any tag word), then `loads` loads of
// doubles (held as doubles by the emulator), onto a state whose XMM registers and MXCSR
// come from the initial FXRSTOR.
struct Scenario {
    U8 initial[512];
    U8 memory[host::OPERAND_SIZE];
    int loads;
};

Scenario randomScenario(Rng& rng);

// FRSTOR of the scenario's image in the host's operand buffer, then the loads.
std::vector<U8> scenarioBytes(const Scenario& s);

}  // namespace fxsavescenario
