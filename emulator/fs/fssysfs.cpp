#include "fs/fssysfs.h"

#include "base/platform.h"
#include "fs/fs.h"
#include "fs/fsnode.h"
#include "fs/fsproc.h"
#include "fs/fsvirtualnode.h"

#include <cstdio>
#include <initializer_list>

namespace {

constexpr U32 S_IFREG_ = 0100000;
constexpr U32 MAX_CPUS = 32;

// One entry of a fixed folder: a text file, or a link when link is set.
struct Entry {
    const char* name;
    const char* value;
    bool link = false;
};

constexpr Entry L(const char* name, const char* target)
{
    return Entry{name, target, true};
}

BString join(const std::shared_ptr<FsNode>& parent, const char* name)
{
    BString path = parent->path;
    if (!path.endsWith('/'))
        path += "/";
    return path + name;
}

// A folder without host backing, always new.
std::shared_ptr<FsNode> newFolder(const std::shared_ptr<FsNode>& parent, const char* name)
{
    return Fs::addFileNode(join(parent, name), BString(), BString(), true, parent);
}

// The child folder of that name, made when absent.
std::shared_ptr<FsNode> folder(const std::shared_ptr<FsNode>& parent, const char* name)
{
    if (std::shared_ptr<FsNode> child = parent->getChildByName(BString(name, true)))
        return child;
    return newFolder(parent, name);
}

// The folder at a path below parent ("a/b/c"), each step made when absent.
std::shared_ptr<FsNode> folders(std::shared_ptr<FsNode> parent, const char* path)
{
    const BString all(path, true);
    std::vector<BString> names;
    Fs::splitPath(all, names);
    for (const BString& name : names)
        parent = folder(parent, name.c_str());
    return parent;
}

// The folder at a guest path, made under the given parent when absent.
std::shared_ptr<FsNode> folderByPath(const char* path, const std::shared_ptr<FsNode>& parent)
{
    if (std::shared_ptr<FsNode> node =
            Fs::getNodeFromLocalPath(BString(), BString(path, true), true))
        return node;
    return Fs::addFileNode(BString(path, true), BString(), BString(), true, parent);
}

void text(const std::shared_ptr<FsNode>& parent, const char* name, const BString& value)
{
    Fs::addVirtualFile(join(parent, name), S_IFREG_ | 0400, 0, parent, value);
}

void link(const std::shared_ptr<FsNode>& parent, const char* name, const char* target)
{
    Fs::addDynamicLinkFile(join(parent, name), 0, parent, false, BString(target, true));
}

void generated(const std::shared_ptr<FsNode>& parent, const char* name, FsOpenFactory factory,
               U32 data)
{
    Fs::addVirtualFile(join(parent, name), std::move(factory), S_IFREG_ | 0400, 0, parent, data);
}

void add(const std::shared_ptr<FsNode>& parent, std::initializer_list<Entry> entries)
{
    for (const Entry& entry : entries) {
        if (entry.link)
            link(parent, entry.name, entry.value);
        else
            text(parent, entry.name, BString(entry.value, true));
    }
}

BString decimal(U32 value)
{
    return BString::valueOf(value);
}

BString format(const char* pattern, U32 value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return BString::copy(buffer);
}

FsOpenNode* openText(const std::shared_ptr<FsNode>& node, U32 flags, const BString& value)
{
    return new BufferAccess(node, flags, value);
}

// ---- buses and devices

// The UHCI controller's root hub, below /sys/devices.
const char USB1[] = "pci0000:00/0000:00:11.0/0000:02:00.0/usb1";
const char DMI_MODALIAS[] =
    "dmi:bvnPhoenixTechnologiesLTD:bvr6.00:bd11/12/2020:svnVMware,Inc.:pnVMwareVirtualPlatform:"
    "pvrNone:rvnIntelCorporation:rn440BXDesktopReferencePlatform:rvrNone:cvnNoEnclosure:ct1:"
    "cvrN/A:";

void sysAddUsbDrivers(const std::shared_ptr<FsNode>& usb)
{
    const std::shared_ptr<FsNode> drivers = folder(usb, "drivers");
    add(folder(drivers, "usb"),
        {L("1-1", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1"),
         L("module", "../../../../module/usbcore"),
         L("usb1", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1")});
    add(folder(drivers, "hub"),
        {L("1-0:1.0", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-0:1.0"),
         L("module", "../../../../module/usbcore")});
    add(folder(drivers, "usbhid"),
        {L("1-1:1.0",
           "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1/1-1:1.0"),
         L("module", "../../../../module/usbhid")});
}

std::shared_ptr<FsNode> createSysBus(const std::shared_ptr<FsNode>& sys)
{
    const std::shared_ptr<FsNode> bus = folder(sys, "bus");
    sysAddUsbDrivers(folder(bus, "usb"));
    return bus;
}

std::shared_ptr<FsNode> createSysDevices(const std::shared_ptr<FsNode>& sys, U32 hostCpuCount)
{
    const std::shared_ptr<FsNode> devices = folder(sys, "devices");
    const std::shared_ptr<FsNode> scsi = folders(devices, "pci0000:00/0000:00:10.0");
    add(scsi,
        {{"ari_enabled", "0"},
         {"broken_parity_status", "0"},
         {"class", "0x010000"},
         {"consistent_dma_mask_bits", "64"},
         {"d3cold_allowed", "0"},
         {"device", "0x0030"},
         {"dma_mask_bits", "64"},
         L("driver", "../../../bus/pci/drivers/mptspi"),
         {"driver_override", "(null)"},
         {"enable", "1"},
         {"irq", "17"}});
    // The controller's processors are the host's, whatever the affinity.
    text(scsi, "local_cpulist", format("0-%u", hostCpuCount - 1));
    add(scsi,
        {{"local_cpus", "f"},
         {"modalias", "pci:v00001000d00000030sv000015ADsd00001976bc01sc00i00"},
         {"msi_bus", "1"},
         L("subsystem", "../../../bus/pci"),
         {"subsystem_device", "0x1976"},
         {"subsystem_vendor", "0x15ad"},
         {"uevent", "DRIVER=mptspi\nPCI_CLASS=10000\nPCI_ID=1000:0030\nPCI_SUBSYS_ID=15AD:1976\n"
                    "PCI_SLOT_NAME=0000:00:10.0\n"
                    "MODALIAS=pci:v00001000d00000030sv000015ADsd00001976bc01sc00i00"},
         {"vendor", "0x1000"}});

    const std::shared_ptr<FsNode> host = folder(scsi, "host2");
    add(host, {L("subsystem", "../../../../bus/scsi"), {"uevent", "DEVTYPE=scsi_host"}});
    const std::shared_ptr<FsNode> target = folder(host, "target2:0:0");
    add(target, {{"uevent", "DEVTYPE=scsi_target"}, L("subsystem", "../../../../../bus/scsi")});
    const std::shared_ptr<FsNode> sda = folders(target, "2:0:0:0/block/sda");
    add(sda,
        {{"alignment_offset", "0"},
         L("bdi", "../../../../../../../virtual/bdi/8:0"),
         {"capability", "50"},
         {"dev", "8:0"},
         L("device", "../../../2:0:0:0"),
         {"discard_alignment", "0"},
         {"events", ""},
         {"events_async", ""},
         {"events_poll_msecs", "-1"},
         {"ext_range", "256"},
         {"hidden", "0"},
         {"range", "16"},
         {"removable", "0"},
         {"size", "83886080"},
         {"stat", "   15678      392   673438     5308    12421    16581   269904     4713        "
                  "0     2880     6628        0        0        0        0 "},
         {"uevent", "MAJOR=8\nMINOR=0\nDEVNAME=sda\nDEVTYPE=disk"}});
    add(folder(sda, "sda1"),
        {{"alignment_offset", "0"},
         {"dev", "8:1"},
         {"discard_alignment", "0"},
         {"inflight", "       0        0"},
         {"partition", "1"},
         {"ro", "0"},
         {"size", "75495424"},
         {"stat", "   15509      392   664658     5295    12461    16615   270496     4732        "
                  "0     2876     6608        0        0        0        0"},
         L("subsystem", "../../../../../../../../../class/block"),
         {"uevent", "MAJOR=8\nMINOR=1\nDEVNAME=sda1\nDEVTYPE=partition\nPARTN=1"}});

    const std::shared_ptr<FsNode> dmi = folders(devices, "virtual/dmi/id");
    add(dmi,
        {{"bios_date", "11/12/2020"},
         {"bios_vendor", "Phoenix Technologies LTD"},
         {"bios_version", "6.00"},
         {"board_asset_tag", ""},
         {"board_name", "440BX Desktop Reference Platform"},
         {"board_serial", "None"},
         {"board_vendor", "Intel Corporation"},
         {"board_version", "None"},
         {"chassis_asset_tag", "No Asset Tag"},
         {"chassis_serial", "None"},
         {"chassis_type", "1"},
         {"chassis_vendor", "No Enclosure"},
         {"chassis_version", "N/A"},
         {"modalias", DMI_MODALIAS},
         {"product_family", ""},
         {"product_name", "Virtual Platform"},
         {"product_serial", "56 4d e7 f8 ec ed 58 a6-f2 4b ab aa f1 37 49 00"},
         {"product_sku", ""},
         {"product_uuid", "f8e74d56-edec-a658-f24b-abaaf1374900"},
         {"product_version", "None"},
         L("subsystem", "../../../../class/dmi"),
         {"sys_vendor", "Stillroom"}});
    text(dmi, "uevent", BString("MODALIAS=", true) + DMI_MODALIAS);
    return devices;
}

void createSysDev(const std::shared_ptr<FsNode>& sys)
{
    const std::shared_ptr<FsNode> dev = folder(sys, "dev");
    add(folder(dev, "block"),
        {L("8:0", "../../devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda"),
         L("8:1",
           "../../devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda/sda1")});
    add(folder(dev, "char"),
        {L("189:0", "../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1"),
         L("189:1", "../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1")});
}

void sysAddMouse(const std::shared_ptr<FsNode>& bus, const std::shared_ptr<FsNode>& devices)
{
    add(folders(bus, "usb/devices"),
        {L("1-1", "../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1"),
         L("usb1", "../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1")});

    const std::shared_ptr<FsNode> usb1 = folders(devices, USB1);
    add(usb1,
        {{"authorized", "1"},
         {"authorized_default", "1"},
         {"avoid_reset_quirk", "0"},
         {"bcdDevice", "0419"},
         {"bConfigurationValue", "1"},
         {"bDeviceClass", "09"},
         {"bDeviceProtocol", "00"},
         {"bDeviceSubClass", "00"},
         {"bmAttributes", "e0"},
         {"bMaxPacketSize0", "64"},
         {"bMaxPower", "0mA"},
         {"bNumConfigurations", "1"},
         {"bNumInterfaces", " 1"},
         {"busnum", "1"},
         {"configuration", ""},
         {"dev", "189:0"},
         {"devnum", "1"},
         {"devpath", "0"},
         L("driver", "../../../../../bus/usb/drivers/usb"),
         {"idProduct", "0001"},
         {"idVendor", "1d6b"},
         {"interface_authorized_default", "1"},
         {"ltm_capable", "no"},
         {"manufacturer", "Linux 4.19.0-9-686-pae uhci_hcd"},
         {"maxchild", "2"},
         {"product", "UHCI Host Controller"},
         {"quirks", "0x0"},
         {"removable", "unknown"},
         {"rx_lanes", "1"},
         {"serial", "0000:02:00.0"},
         {"speed", "12"},
         L("subsystem", "../../../../../bus/usb"),
         {"tx_lanes", "1"},
         {"uevent", "MAJOR=189\nMINOR=0\nDEVNAME=bus/usb/001/001\nDEVTYPE=usb_device\n"
                    "DRIVER=usb\nPRODUCT=1d6b/1/419\nTYPE=9/0/0\nBUSNUM=001\nDEVNUM=001"},
         {"urbnum", "2637678"},
         {"version", " 1.10"}});

    const std::shared_ptr<FsNode> hub = folder(usb1, "1-0:1.0");
    add(hub,
        {{"authorized", "1"},
         {"bAlternateSetting", " 0"},
         {"bInterfaceClass", "09"},
         {"bInterfaceNumber", "00"},
         {"bInterfaceProtocol", "00"},
         {"bInterfaceSubClass", "00"},
         {"bNumEndpoints", "01"},
         L("driver", "../../../../../../bus/usb/drivers/hub"),
         {"modalias", "usb:v1D6Bp0001d0419dc09dsc00dp00ic09isc00ip00in00"},
         L("subsystem", "../../../../../../bus/usb"),
         {"supports_autosuspend", "1"}});
    add(folder(hub, "usb1-port1"),
        {{"connect_type", "unknown"},
         L("device", "../../1-1"),
         {"over_current_count", "0"},
         {"quirks", "00000000"},
         {"uevent", ""}});

    const std::shared_ptr<FsNode> mouse = folder(usb1, "1-1");
    add(mouse,
        {{"authorized", "1"},
         {"avoid_reset_quirk", "0"},
         {"bcdDevice", "0103"},
         {"bConfigurationValue", "1"},
         {"bDeviceClass", "00"},
         {"bDeviceProtocol", "00"},
         {"bDeviceSubClass", "00"},
         {"bmAttributes", "c0"},
         {"bMaxPacketSize0", "8"},
         {"bMaxPower", "0mA"},
         {"bNumConfigurations", "1"},
         {"bNumInterfaces", " 1"},
         {"busnum", "1"},
         {"configuration", "Stillroom"},
         {"dev", "189:1"},
         {"devnum", "2"},
         {"devpath", "1"},
         L("driver", "../../../../../../bus/usb/drivers/usb"),
         {"idProduct", "0003"},
         {"idVendor", "0e0f"},
         {"ltm_capable", "no"},
         {"manufacturer", "Stillroom"},
         {"maxchild", "0"},
         L("port", "../1-0:1.0/usb1-port1"),
         {"product", "USB Mouse"},
         {"quirks", "0x0"},
         {"removable", "unknown"},
         {"rx_lanes", "1"},
         {"uevent", "MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\n"
                    "DRIVER=usb\nPRODUCT=e0f/3/103\nTYPE=0/0/0\nBUSNUM=001\nDEVNUM=002"},
         {"urbnum", "16"},
         {"version", " 1.10"}});
    add(folder(mouse, "1-1:1.0"),
        {{"authorized", "1"},
         {"bAlternateSetting", " 0"},
         {"bInterfaceClass", "03"},
         {"bInterfaceNumber", "00"},
         {"bInterfaceProtocol", "02"},
         {"bInterfaceSubClass", "01"},
         {"bNumEndpoints", "01"},
         L("driver", "../../../../../../../bus/usb/drivers/usbhid"),
         {"modalias", "usb:v0E0Fp0003d0103dc00dsc00dp00ic03isc01ip02in00"},
         L("subsystem", "../../../../../../../bus/usb"),
         {"supports_autosuspend", "1"},
         {"uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\nPRODUCT=e0f/3/103\nTYPE=0/0/0\n"
                    "INTERFACE=3/1/2\nMODALIAS=usb:v0E0Fp0003d0103dc00dsc00dp00ic03isc01ip02in00"}});
}

void sysAddFrameBuffer(const std::shared_ptr<FsNode>& sys, const std::shared_ptr<FsNode>& devices,
                       U32 bpp)
{
    add(folders(sys, "class/graphics"),
        {L("fb0", "../../devices/virtual/graphics/fb0"),
         L("fbcon", "../../devices/virtual/graphics/fbcon")});
    const std::shared_ptr<FsNode> graphics = folders(devices, "virtual/graphics");
    add(folder(graphics, "fbcon"),
        {{"cursor_blink", "0"},
         {"rotate", "0"},
         L("subsystem", "../../../../class/graphics"),
         {"uevent", ""}});
    const std::shared_ptr<FsNode> fb0 = folder(graphics, "fb0");
    text(fb0, "bits_per_pixel", decimal(bpp));
    add(fb0,
        {{"blank", ""},
         {"dev", "29:0"},
         L("device", "../../../0000:00:0f.0"),
         {"name", "svgadrmfb"},
         {"pan", "0,0"},
         L("subsystem", "../../../../../class/graphics"),
         {"uevent", "MAJOR=29\nMINOR=0\nDEVNAME=fb0"}});
}

// ---- network interfaces

struct NetworkInterface {
    const char* name;
    U32 index;
    U32 flags;
    U32 mtu;
    U32 hardwareType;
    U8 address[6];
};

// The emulated interfaces, as the guest's sockets report them.
const NetworkInterface INTERFACES[] = {
    {"lo", 1, 0x49, 65536, 772, {0, 0, 0, 0, 0, 0}},
    {"eth0", 2, 0x1043, 1500, 1, {0x02, 0x00, 0x5e, 0x10, 0x00, 0x02}},
};

void sysAddNetwork(const std::shared_ptr<FsNode>& net)
{
    for (const NetworkInterface& interface : INTERFACES) {
        const std::shared_ptr<FsNode> dir = newFolder(net, interface.name);
        char address[32];
        std::snprintf(address, sizeof address, "%02x:%02x:%02x:%02x:%02x:%02x\n",
                      interface.address[0], interface.address[1], interface.address[2],
                      interface.address[3], interface.address[4], interface.address[5]);
        const BString index = sysfsValue(decimal(interface.index));
        text(dir, "address", BString::copy(address));
        text(dir, "broadcast", sysfsValue(BString("ff:ff:ff:ff:ff:ff", true)));
        text(dir, "carrier", sysfsValue(BString("1", true)));
        text(dir, "dormant", sysfsValue(BString("0", true)));
        text(dir, "flags", format("0x%x\n", interface.flags));
        text(dir, "ifindex", index);
        text(dir, "iflink", index);
        text(dir, "mtu", sysfsValue(decimal(interface.mtu)));
        text(dir, "operstate", sysfsValue(BString("up", true)));
        text(dir, "tx_queue_len", sysfsValue(BString("1000", true)));
        text(dir, "type", sysfsValue(decimal(interface.hardwareType)));
        text(dir, "uevent", BString("INTERFACE=", true) + interface.name + "\nIFINDEX=" + index);
    }
}

// ---- processors

struct CacheIndex {
    U32 level;
    const char* type;
    const char* size;
    bool shared;
};

const CacheIndex CACHES[] = {
    {1, "Data", "32K", false},
    {1, "Instruction", "32K", false},
    {2, "Unified", "256K", false},
    {3, "Unified", "8192K", true},
};

void addSysfsCpuCacheIndex(const std::shared_ptr<FsNode>& cacheDir, U32 cpu, U32 count,
                           U32 index, const CacheIndex& cache)
{
    char name[16];
    std::snprintf(name, sizeof name, "index%u", index);
    const std::shared_ptr<FsNode> dir = newFolder(cacheDir, name);
    if (cache.shared) {
        const U32 mask = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
        text(dir, "shared_cpu_map", format("%x\n", mask));
        text(dir, "shared_cpu_list", sysfsAllCpuList(count));
    } else {
        text(dir, "shared_cpu_map", sysfsCpuMask(cpu));
        text(dir, "shared_cpu_list", sysfsCpuList(cpu));
    }
    text(dir, "level", sysfsValue(decimal(cache.level)));
    text(dir, "type", sysfsValue(BString(cache.type, true)));
    text(dir, "coherency_line_size", sysfsValue(BString("64", true)));
    text(dir, "ways_of_associativity", sysfsValue(BString("8", true)));
    text(dir, "size", sysfsValue(BString(cache.size, true)));
}

void sysAddCpus(const std::shared_ptr<FsNode>& cpuDir, const SysfsMachine& machine)
{
    U32 count = emulatedCpuCount(machine.hostCpuCount, machine.cpuAffinityCount);
    if (count < 1)
        count = 1;
    if (count > MAX_CPUS)
        count = MAX_CPUS;
    text(cpuDir, "present", sysfsAllCpuList(count));
    generated(cpuDir, "online", openSysCpuOnline, 0);
    for (U32 i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "cpu%u", i);
        const std::shared_ptr<FsNode> cpu = newFolder(cpuDir, name);
        const std::shared_ptr<FsNode> topology = newFolder(cpu, "topology");
        text(topology, "physical_package_id", sysfsCpuList(i));
        text(topology, "core_id", sysfsValue(BString("0", true)));
        text(topology, "thread_siblings", sysfsCpuMask(i));
        text(topology, "thread_siblings_list", sysfsCpuList(i));
        const std::shared_ptr<FsNode> cache = newFolder(cpu, "cache");
        for (U32 index = 0; index < 4; ++index)
            addSysfsCpuCacheIndex(cache, i, count, index, CACHES[index]);
        if (machine.cpuFreqMHz) {
            const std::shared_ptr<FsNode> freq = newFolder(cpu, "cpufreq");
            generated(freq, "scaling_cur_freq", openSysCpuScalingCurrentFrequency, i);
            generated(freq, "cpuinfo_max_freq", openSysCpuMaxFrequency, i);
            generated(freq, "scaling_max_freq", openSysCpuScalingMaxFrequency, i);
        }
    }
}

}  // namespace

SysfsMachine SysfsMachine::ofHost(U32 frameBufferBpp)
{
    SysfsMachine machine;
    machine.hostCpuCount = Platform::getCpuCount();
    machine.cpuAffinityCount = Platform::cpuAffinityCountForApp.load();
    machine.cpuFreqMHz = Platform::getCpuFreqMHz();
    machine.frameBufferBpp = frameBufferBpp;
    return machine;
}

void createSysfs(const std::shared_ptr<FsNode>& root, const SysfsMachine& machine)
{
    const std::shared_ptr<FsNode> sys = folderByPath("/sys", root);
    const std::shared_ptr<FsNode> bus = createSysBus(sys);
    const std::shared_ptr<FsNode> devices = createSysDevices(sys, machine.hostCpuCount);
    createSysDev(sys);
    sysAddMouse(bus, devices);
    sysAddFrameBuffer(sys, devices, machine.frameBufferBpp);
    const std::shared_ptr<FsNode> sysClass = folderByPath("/sys/class", sys);
    sysAddNetwork(folderByPath("/sys/class/net", sysClass));
    const std::shared_ptr<FsNode> system = newFolder(devices, "system");
    sysAddCpus(newFolder(system, "cpu"), machine);
}

BString sysfsValue(const BString& value)
{
    return value + "\n";
}

BString sysfsAllCpuList(U32 count)
{
    return count == 1 ? BString("0\n", true) : format("0-%u\n", count - 1);
}

BString sysfsCpuMask(U32 cpu)
{
    return format("%x\n", 1u << (cpu % 32));
}

BString sysfsCpuList(U32 cpu)
{
    return format("%u\n", cpu);
}

BString sysCpuOnlineText(U32 count)
{
    if (count <= 1)
        return BString("0", true);
    return format("0-%u", count - 1 > MAX_CPUS - 1 ? MAX_CPUS - 1 : count - 1);
}

FsOpenNode* openSysCpuOnline(const std::shared_ptr<FsNode>& node, U32 flags, U32)
{
    return openText(node, flags,
                    sysCpuOnlineText(emulatedCpuCount(Platform::getCpuCount(),
                                                      Platform::cpuAffinityCountForApp.load())));
}

FsOpenNode* openSysCpuMaxFrequency(const std::shared_ptr<FsNode>& node, U32 flags, U32)
{
    return openText(node, flags, decimal(Platform::getCpuFreqMHz() * 1000));
}

FsOpenNode* openSysCpuScalingCurrentFrequency(const std::shared_ptr<FsNode>& node, U32 flags,
                                              U32 data)
{
    return openText(node, flags, decimal(Platform::getCpuCurScalingFreqMHz(data) * 1000));
}

FsOpenNode* openSysCpuScalingMaxFrequency(const std::shared_ptr<FsNode>& node, U32 flags,
                                          U32 data)
{
    return openText(node, flags, decimal(Platform::getCpuMaxScalingFreqMHz(data) * 1000));
}
