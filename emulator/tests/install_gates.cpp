// Test programs of the emulator's floors run guest code as the emulator does: before main,
// the instruction set fills in the interpreter's handler table, the kernel the gates of the
// CPU, guest memory and the base library, the net floor the socket gate, and the native
// layer its hooks and the audio gates.
#include "isa/instructionset.h"
#include "kernel/syscalls/kgates.h"
#include "native/kdspaudiosdl.h"
#include "native/knativesystem.h"
#include "net/netgates.h"

namespace {

const bool installed = [] {
    installInstructionSet();
    installKernelGates();
    installNetGates();
    KNativeSystem::installHooks();
    installNativeAudio();
    return true;
}();

}  // namespace
