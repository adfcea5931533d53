// The /sys tree from which guest programs learn about the machine: the processors with
// their topology and caches, the network interfaces, a PCI SCSI controller with one disk
// and one partition, the DMI identification of a virtual machine, a frame buffer, and a
// USB mouse behind a UHCI host controller. Built once at start-up; almost all of it is
// fixed text, and the processor files follow the host.
#pragma once

#include "base/bstring.h"
#include "base/types.h"

#include <memory>

class FsNode;
class FsOpenNode;

// What the tree takes from the machine it describes.
struct SysfsMachine {
    U32 hostCpuCount = 1;
    // The start-up option -cpuAffinity; 0 for none.
    U32 cpuAffinityCount = 0;
    // 0 when the host does not report its clock (as here): no cpufreq folders then.
    U32 cpuFreqMHz = 0;
    U32 frameBufferBpp = 32;

    // The host's facts through the platform layer, with the frame buffer's depth.
    static SysfsMachine ofHost(U32 frameBufferBpp);
};

// Builds /sys under the root (reusing the folders "/sys", "/sys/class" and
// "/sys/class/net" when they are there).
void createSysfs(const std::shared_ptr<FsNode>& root, const SysfsMachine& machine);

// Value texts of the tree.
// The text and a line feed.
BString sysfsValue(const BString& text);
// "0\n" for one processor, else "0-<n-1>\n".
BString sysfsAllCpuList(U32 count);
// The bit of processor i (mod 32) in lower-case hexadecimal, and a line feed.
BString sysfsCpuMask(U32 cpu);
// i and a line feed.
BString sysfsCpuList(U32 cpu);
// /sys/devices/system/cpu/online for that many processors: "0" or "0-<n-1>", n - 1 at
// most 31, no line feed.
BString sysCpuOnlineText(U32 count);

// The computed processor files (the data word is the processor number); each reads the
// host at its open.
FsOpenNode* openSysCpuOnline(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openSysCpuMaxFrequency(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openSysCpuScalingCurrentFrequency(const std::shared_ptr<FsNode>& node, U32 flags,
                                              U32 data);
FsOpenNode* openSysCpuScalingMaxFrequency(const std::shared_ptr<FsNode>& node, U32 flags,
                                          U32 data);
