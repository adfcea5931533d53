// The console's second byte route to the guest host program: a protocol input and output
// descriptor, set by the embedding program through stillroom_set_protocol_fds or, when
// that was never called, by the environment variable STILLROOM_PROTOCOL_STDIO (descriptors
// 0 and 1). The console device reads and writes through it.
#pragma once

extern "C" void stillroom_set_protocol_fds(int inputFd, int outputFd);

// Tests STILLROOM_PROTOCOL_STDIO once, unless the descriptors were set or tested before:
// when it is present the protocol input becomes 0 and the output 1. The console calls this
// at its first read or write.
void checkProtocolEnvironment();

// The protocol descriptors; -1 when none is set.
int protocolInputFd();
int protocolOutputFd();

