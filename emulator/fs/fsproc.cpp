#include "fs/fsproc.h"

#include "base/hooks.h"
#include "base/platform.h"
#include "fs/fsvirtualnode.h"

#include <cstdio>
#include <mutex>

namespace {

// The lines of one processor's block after "processor": each line ends with a line feed.
// %1$u is the processor number, %2$u the clock in MHz.
const char* const CPU_BLOCK =
    "processor\t: %1$u\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 15\n"
    "model\t\t: 4\n"
    "model name\t: Intel(R) Pentium(R) 4 CPU 3.00GHz\n"
    "stepping\t: 1\n"
    "microcode\t: 0xc6\n"
    "cpu MHz\t\t: %2$u\n"
    "cache size\t: 1024 KB\n"
    "physical id\t: %1$u\n"
    "siblings\t: 1\n"
    "core id\t\t: 0\n"
    "cpu cores\t: 1\n"
    "apicid\t\t: 6\n"
    "initial apicid\t: 6\n"
    "fdiv_bug\t: no\n"
    "f00f_bug\t: no\n"
    "coma_bug\t: no\n"
    "fpu\t\t: yes\n"
    "fpu_exception\t: yes\n"
    "cpuid level\t: 22\n"
    "wp\t\t: yes\n"
    "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 "
    "clflush mmx fxsr sse sse2 ss nx pdpe1gb rdtscp lm constant_tsc arch_perfmon xtopology "
    "tsc_reliable nonstop_tsc cpuid pni pclmulqdq fma cx16 x2apic movbe popcnt "
    "tsc_deadline_timer aes f16c hypervisor lahf_lm abm 3dnowprefetch cpuid_fault pti ssbd "
    "ibrs ibpb stibp fsgsbase tsc_adjust bmi1 smep bmi2 invpcid mpx adx smap clflushopt "
    "xsaveopt arat flush_l1d arch_capabilities\n"
    "bugs\t\t: cpu_meltdown spectre_v1 spectre_v2 spec_store_bypass l1tf mds swapgs "
    "itlb_multihit\n"
    "bogomips\t: %2$u.00\n"
    "clflush size\t: 64\n"
    "cache_alignment\t: 64\n"
    "address sizes\t: 43 bits physical, 48 bits virtual\n"
    "power management:\n";

FsOpenNode* openText(const std::shared_ptr<FsNode>& node, U32 flags, const BString& text)
{
    return new BufferAccess(node, flags, text);
}

}  // namespace

U32 emulatedCpuCount(U32 hostCount, U32 affinityCount)
{
    return affinityCount != 0 && affinityCount < hostCount ? affinityCount : hostCount;
}

BString cpuInfoText(U32 count, U32 cpuMHz)
{
    BString text;
    char block[2048];
    for (U32 i = 0; i < count; ++i) {
        std::snprintf(block, sizeof block, CPU_BLOCK, i, cpuMHz);
        text += block;
    }
    return text;
}

BString uptimeText(U32 milliseconds)
{
    // Single precision, as the seconds are kept.
    const float seconds = float(milliseconds) / 1000.0f;
    char text[128];
    std::snprintf(text, sizeof text, "%0.2f %0.2f\n", double(seconds), double(seconds * 0.5f));
    return BString::copy(text);
}

// Two threads opening the file for the first time build it once: the build is locked.
FsOpenNode* openCpuInfo(const std::shared_ptr<FsNode>& node, U32 flags, U32)
{
    static std::mutex mutex;
    static BString text;
    std::lock_guard lock(mutex);
    if (text.isEmpty())
        text = cpuInfoText(emulatedCpuCount(Platform::getCpuCount(),
                                            Platform::cpuAffinityCountForApp.load()),
                           Platform::getCpuFreqMHz());
    return openText(node, flags, text);
}

FsOpenNode* openProcStat(const std::shared_ptr<FsNode>& node, U32 flags, U32)
{
    return openText(node, flags, Platform::procStat());
}

FsOpenNode* openUptime(const std::shared_ptr<FsNode>& node, U32 flags, U32)
{
    return openText(node, flags, uptimeText(baseMilliesSinceStart()));
}

FsOpenNode* openKernelCommandLine(const std::shared_ptr<FsNode>& node, U32 flags, U32)
{
    return openText(node, flags, BString());
}
