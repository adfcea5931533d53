// The generated files of /proc that describe the machine: the processor list, the host's
// processor statistics, the uptime and the kernel command line. Each opener serves a
// private copy of its text, read from position 0.
#pragma once

#include "base/bstring.h"
#include "base/types.h"

#include <memory>

class FsNode;
class FsOpenNode;

// The number of processors the guest is shown: the host's, lowered to the CPU-affinity
// count (start-up option -cpuAffinity) when that is not 0 and smaller.
U32 emulatedCpuCount(U32 hostCount, U32 affinityCount);

// /proc/cpuinfo for count processors (each a Pentium 4) at the host clock in MHz.
BString cpuInfoText(U32 count, U32 cpuMHz);
// /proc/uptime for the milliseconds since start: the seconds and half of them.
BString uptimeText(U32 milliseconds);

// /proc/cpuinfo: built at the first open for the host's processors and kept for the life
// of the program.
FsOpenNode* openCpuInfo(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
// /proc/stat: the host's own, read at each open; empty when the host has none.
FsOpenNode* openProcStat(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
// /proc/uptime on the kernel's clock.
FsOpenNode* openUptime(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
// /proc/cmdline: empty.
FsOpenNode* openKernelCommandLine(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
