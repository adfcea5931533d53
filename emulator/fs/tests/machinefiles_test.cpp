// The generated files that describe the machine: /proc/cpuinfo and /proc/uptime, and the
// /sys tree for machines of 1, 8 and 40 processors, with and without an affinity count.
#include "fstest.h"

#include "fs/fsproc.h"
#include "fs/fssysfs.h"
#include "fs/fsvirtualnode.h"

#include <memory>

namespace {

// One processor's block, as a Linux guest reads it.
std::string cpuBlock(unsigned i)
{
    const std::string n = std::to_string(i);
    return "processor\t: " + n +
           "\n"
           "vendor_id\t: GenuineIntel\n"
           "cpu family\t: 15\n"
           "model\t\t: 4\n"
           "model name\t: Intel(R) Pentium(R) 4 CPU 3.00GHz\n"
           "stepping\t: 1\n"
           "microcode\t: 0xc6\n"
           "cpu MHz\t\t: 0\n"
           "cache size\t: 1024 KB\n"
           "physical id\t: " +
           n +
           "\n"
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
           "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat "
           "pse36 clflush mmx fxsr sse sse2 ss nx pdpe1gb rdtscp lm constant_tsc arch_perfmon "
           "xtopology tsc_reliable nonstop_tsc cpuid pni pclmulqdq fma cx16 x2apic movbe popcnt "
           "tsc_deadline_timer aes f16c hypervisor lahf_lm abm 3dnowprefetch cpuid_fault pti "
           "ssbd ibrs ibpb stibp fsgsbase tsc_adjust bmi1 smep bmi2 invpcid mpx adx smap "
           "clflushopt xsaveopt arat flush_l1d arch_capabilities\n"
           "bugs\t\t: cpu_meltdown spectre_v1 spectre_v2 spec_store_bypass l1tf mds swapgs "
           "itlb_multihit\n"
           "bogomips\t: 0.00\n"
           "clflush size\t: 64\n"
           "cache_alignment\t: 64\n"
           "address sizes\t: 43 bits physical, 48 bits virtual\n"
           "power management:\n";
}

std::string S(const BString& text)
{
    return std::string(text.c_str(), size_t(text.length()));
}

TEST(ProcFiles, CpuInfoHasOneBlockPerProcessor)
{
    for (unsigned count : {1u, 8u, 40u}) {
        std::string expected;
        for (unsigned i = 0; i < count; ++i)
            expected += cpuBlock(i);
        EXPECT_EQ(S(cpuInfoText(count, 0)), expected) << count;
    }
}

TEST(ProcFiles, TheAffinityCountLowersTheProcessorCount)
{
    const struct {
        U32 host, affinity, shown;
    } cases[] = {{8, 0, 8}, {8, 2, 2}, {8, 16, 8}, {1, 0, 1}, {40, 0, 40}};
    for (const auto& c : cases)
        EXPECT_EQ(emulatedCpuCount(c.host, c.affinity), c.shown) << c.host << "/" << c.affinity;
}

TEST(ProcFiles, UptimeShowsSecondsAndHalfOfThem)
{
    const struct {
        U32 ms;
        const char* text;
    } cases[] = {{0, "0.00 0.00\n"}, {1234, "1.23 0.62\n"}, {90500, "90.50 45.25\n"}};
    for (const auto& c : cases)
        EXPECT_EQ(S(uptimeText(c.ms)), c.text) << c.ms;
}

TEST(SysFiles, ValueTexts)
{
    EXPECT_EQ(S(sysfsAllCpuList(1)), "0\n");
    EXPECT_EQ(S(sysfsAllCpuList(8)), "0-7\n");
    EXPECT_EQ(S(sysfsCpuMask(0)), "1\n");
    EXPECT_EQ(S(sysfsCpuMask(4)), "10\n");
    EXPECT_EQ(S(sysfsCpuMask(31)), "80000000\n");
    EXPECT_EQ(S(sysfsCpuMask(33)), "2\n");
    EXPECT_EQ(S(sysfsCpuList(12)), "12\n");
    const struct {
        U32 count;
        const char* online;
    } cases[] = {{1, "0"}, {2, "0-1"}, {8, "0-7"}, {40, "0-31"}, {64, "0-31"}};
    for (const auto& c : cases)
        EXPECT_EQ(S(sysCpuOnlineText(c.count)), c.online) << c.count;
}

class SysTree : public FsTree {
protected:
    void build(const SysfsMachine& machine)
    {
        restart();
        createSysfs(Fs::rootNode(), machine);
    }
    std::string read(const std::string& path)
    {
        const std::shared_ptr<FsNode> file = node(path.c_str());
        if (!file)
            return "<missing>";
        std::unique_ptr<FsOpenNode> open(file->open(0));
        if (!open)
            return "<refused>";
        std::string text;
        U8 buffer[256];
        for (S32 n; (n = open->readNative(buffer, sizeof buffer)) > 0;)
            text.append(reinterpret_cast<char*>(buffer), size_t(n));
        return text;
    }
    std::set<std::string> cpuFolders()
    {
        std::set<std::string> names;
        for (const std::string& name : childNames(node("/sys/devices/system/cpu")))
            if (name.rfind("cpu", 0) == 0)
                names.insert(name);
        return names;
    }
    static std::set<std::string> cpus(unsigned count)
    {
        std::set<std::string> names;
        for (unsigned i = 0; i < count; ++i)
            names.insert("cpu" + std::to_string(i));
        return names;
    }
};

TEST_F(SysTree, ProcessorsFollowTheMachine)
{
    const struct {
        U32 host, affinity;
        unsigned folders;
        const char* present;
        const char* sharedMap;  // of the last level cache
    } cases[] = {
        {1, 0, 1, "0\n", "1\n"},
        {8, 0, 8, "0-7\n", "ff\n"},
        {40, 0, 32, "0-31\n", "ffffffff\n"},
        {8, 2, 2, "0-1\n", "3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.host) + " processors, affinity " +
                     std::to_string(c.affinity));
        SysfsMachine machine;
        machine.hostCpuCount = c.host;
        machine.cpuAffinityCount = c.affinity;
        build(machine);
        EXPECT_EQ(cpuFolders(), cpus(c.folders));
        EXPECT_EQ(read("/sys/devices/system/cpu/present"), c.present);
        EXPECT_EQ(read("/sys/devices/system/cpu/cpu0/cache/index3/shared_cpu_map"), c.sharedMap);
        EXPECT_EQ(read("/sys/devices/system/cpu/cpu0/cache/index3/shared_cpu_list"), c.present);
        const std::string last =
            "/sys/devices/system/cpu/cpu" + std::to_string(c.folders - 1) + "/";
        const std::string index = std::to_string(c.folders - 1) + "\n";
        EXPECT_EQ(read(last + "topology/physical_package_id"), index);
        EXPECT_EQ(read(last + "topology/thread_siblings_list"), index);
        EXPECT_EQ(read(last + "topology/core_id"), "0\n");
        EXPECT_EQ(read(last + "cache/index0/shared_cpu_list"), index);
        EXPECT_EQ(read(last + "cache/index0/type"), "Data\n");
        EXPECT_EQ(read(last + "cache/index1/type"), "Instruction\n");
        EXPECT_EQ(read(last + "cache/index2/size"), "256K\n");
        EXPECT_EQ(read(last + "cache/index3/size"), "8192K\n");
        EXPECT_EQ(read(last + "cache/index3/level"), "3\n");
        // The host reports no clock here: no cpufreq folder.
        EXPECT_EQ(node((last + "cpufreq").c_str()), nullptr);
        // The controller lists the host's processors, whatever the affinity.
        EXPECT_EQ(read("/sys/devices/pci0000:00/0000:00:10.0/local_cpulist"),
                  "0-" + std::to_string(c.host - 1));
    }
}

TEST_F(SysTree, SecondProcessorOfTwo)
{
    SysfsMachine machine;
    machine.hostCpuCount = 8;
    machine.cpuAffinityCount = 2;
    build(machine);
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu1/topology/thread_siblings"), "2\n");
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu1/cache/index0/shared_cpu_map"), "2\n");
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu1/cache/index0/shared_cpu_list"), "1\n");
}

TEST_F(SysTree, AClockGivesFrequencyFiles)
{
    SysfsMachine machine;
    machine.hostCpuCount = 2;
    machine.cpuFreqMHz = 2400;
    build(machine);
    // The files read the host's platform layer, which reports no clock on this host.
    for (const char* file : {"scaling_cur_freq", "cpuinfo_max_freq", "scaling_max_freq"})
        EXPECT_EQ(read(std::string("/sys/devices/system/cpu/cpu1/cpufreq/") + file), "0") << file;
}

TEST_F(SysTree, FixedEntries)
{
    SysfsMachine machine;
    machine.hostCpuCount = 8;
    machine.frameBufferBpp = 16;
    build(machine);
    const struct {
        const char* path;
        const char* text;
    } files[] = {
        {"/sys/class/net/eth0/address", "02:00:5e:10:00:02\n"},
        {"/sys/class/net/lo/address", "00:00:00:00:00:00\n"},
        {"/sys/class/net/lo/broadcast", "ff:ff:ff:ff:ff:ff\n"},
        {"/sys/class/net/lo/flags", "0x49\n"},
        {"/sys/class/net/eth0/flags", "0x1043\n"},
        {"/sys/class/net/lo/type", "772\n"},
        {"/sys/class/net/eth0/mtu", "1500\n"},
        {"/sys/class/net/eth0/uevent", "INTERFACE=eth0\nIFINDEX=2\n"},
        {"/sys/devices/virtual/dmi/id/sys_vendor", "Stillroom"},
        {"/sys/devices/virtual/dmi/id/board_asset_tag", ""},
        {"/sys/devices/virtual/graphics/fb0/bits_per_pixel", "16"},
        {"/sys/devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/bNumInterfaces", " 1"},
        {"/sys/devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1/product", "USB Mouse"},
        // Through links: the block device numbers and the class folders.
        {"/sys/dev/block/8:1/partition", "1"},
        {"/sys/dev/block/8:0/dev", "8:0"},
        {"/sys/dev/char/189:1/idVendor", "0e0f"},
        {"/sys/bus/usb/devices/usb1/1-1/1-1:1.0/bInterfaceClass", "03"},
        {"/sys/class/graphics/fb0/name", "svgadrmfb"},
        {"/sys/bus/usb/drivers/hub/1-0:1.0/usb1-port1/device/devnum", "2"},
    };
    for (const auto& f : files)
        EXPECT_EQ(read(f.path), f.text) << f.path;
    EXPECT_EQ(node("/sys/dev/block/8:1"), node("/sys/devices/pci0000:00/0000:00:10.0/host2/"
                                                "target2:0:0/2:0:0:0/block/sda/sda1"));
    EXPECT_EQ(S(node("/sys/bus/usb/drivers/usb/module", false)->getLink()),
              "../../../../module/usbcore");
}

}  // namespace
