// The kernel's side of the gates of the floors below it: the CPU's gate (system calls,
// signals of exceptions and traps, descriptors, module names, the signal return), guest
// memory's (faults, the signal return) and the base library's log-file hook. Called once
// at start-up, before the first guest thread runs; calling it again does nothing more.
#pragma once

void installKernelGates();
