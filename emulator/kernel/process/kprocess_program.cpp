// Starting a process's first program, and the calls on its image and address space: the
// program break, msync and mincore, the thread-local descriptors and prctl.
#include "kernel/process/kprocess.h"

#include "base/kerrno.h"
#include "base/log.h"
#include "cpu/cpu.h"
#include "fs/fs.h"
#include "fs/fsnode.h"
#include "kernel/process/kelfloader.h"
#include "kernel/process/kprogramstack.h"
#include "kernel/threads/guestthreads.h"
#include "kernel/threads/kthread.h"
#include "memory/kmappedfile.h"
#include "memory/kmemory.h"
#include "memory/kmemorydata.h"
#include "memory/kpage.h"

#include <algorithm>

namespace {

constexpr U32 PAGE_SIZE = 4096;
constexpr U32 PAGE_SHIFT = 12;
constexpr U64 PAGE_COUNT = 0x100000;
constexpr U64 ADDRESS_SPACE_END = U64(1) << 32;
// user_desc flags that together mark an empty descriptor.
constexpr U32 EMPTY_DESCRIPTOR = LDT_READ_EXEC_ONLY | LDT_SEG_NOT_PRESENT;
constexpr U32 USER_DESC_SIZE = 16;
constexpr U32 ANY_TLS_ENTRY = 0xFFFFFFFF;
constexpr U32 PR_SET_NAME = 15;
constexpr U32 PR_GET_NAME = 16;
constexpr U32 PR_SET_NO_NEW_PRIVS = 38;
// msync's flags.
constexpr U32 MS_ASYNC = 1;
constexpr U32 MS_SYNC = 4;
constexpr U32 MS_ALL = 7;

U64 roundUpToPage(U64 value)
{
    return (value + PAGE_SIZE - 1) & ~U64(PAGE_SIZE - 1);
}

}  // namespace

// ---- program start

std::shared_ptr<FsNode> KProcess::findInPath(const BString& name)
{
    if (auto node = Fs::getNodeFromLocalPath(currentDirectory, name, true))
        return node;
    if (name.startsWith('/'))
        return nullptr;
    for (const BString& folder : path) {
        if (auto node = Fs::getNodeFromLocalPath(currentDirectory, folder + "/" + name, true))
            return node;
    }
    return nullptr;
}

bool KProcess::setupThreadStack(KThread* thread, CPU* cpu, const BString& name,
                                const std::vector<BString>& args, const std::vector<BString>& env)
{
    KAuxiliaryValues aux;
    aux.phdr = phdr;
    aux.phentsize = phentsize;
    aux.phnum = phnum;
    aux.loadAddress = loadAddress;
    aux.entry = entry;
    aux.userId = userId;
    aux.effectiveUserId = effectiveUserId;
    aux.groupId = groupId;
    aux.effectiveGroupId = effectiveGroupId;
    (void)thread;
    return buildInitialStack(cpu, name, args, env, aux, path);
}

KThread* KProcess::startProcess(const BString& cwd, const std::vector<BString>& args,
                                const std::vector<BString>& env, U32 startUserId,
                                U32 startGroupId, U32 startEffectiveUserId,
                                U32 startEffectiveGroupId)
{
    if (args.empty()) {
        kwarn("No command specified");
        return nullptr;
    }
    const std::shared_ptr<FsNode> node = Fs::getNodeFromLocalPath(cwd, args[0], true);
    if (!node) {
        kwarn_fmt("Could not find %s", args[0].c_str());
        return nullptr;
    }

    memory = std::make_unique<KMemory>(this);
    KThread* const thread = createThread();
    CPU* const cpu = thread->cpu;
    BGuestThread* const previous = BGuestThread::running;
    BGuestThread::running = thread;
    // A thread that does not start leaves with its CPU, and the host thread its running one.
    auto abandon = [&]() -> KThread* {
        removeThread(thread);
        delete thread;
        BGuestThread::running = previous;
        return nullptr;
    };
    thread->setupStack();

    userId = startUserId;
    effectiveUserId = startEffectiveUserId;
    groupId = startGroupId;
    effectiveGroupId = startEffectiveGroupId;
    parentId = 1;
    setupCommandlineNode();
    exe = args[0];
    name = Fs::getFileNameFromPath(args[0]);
    commandLine = BString::join(" ", args);
    initStdio();

    BString interpreter;
    BString scriptInterpreter;
    std::vector<BString> interpreterArgs;
    const std::shared_ptr<FsNode> program =
        ElfLoader::inspectNode(cwd, node, interpreter, scriptInterpreter, interpreterArgs);
    if (!program) {
        kwarn_fmt("%s is not a program that can run here", args[0].c_str());
        return abandon();
    }
    // An ELF interpreter is loaded beside the program it names, which it then links.
    std::shared_ptr<FsNode> imageNode = program;
    std::unique_ptr<KElfSource> interpreterImage;
    if (!interpreter.isEmpty()) {
        imageNode = scriptInterpreter.isEmpty()
                        ? node
                        : Fs::getNodeFromLocalPath(cwd, scriptInterpreter, true);
        interpreterImage = ElfLoader::openImage(program);
    }
    std::unique_ptr<KElfSource> image = ElfLoader::openImage(imageNode);
    if (!image || (!interpreter.isEmpty() && !interpreterImage) ||
        !ElfLoader::loadProgram(thread, *image, cpu->eip, interpreterImage.get())) {
        kwarn_fmt("%s is not a program that can run here", args[0].c_str());
        return abandon();
    }
    image.reset();
    interpreterImage.reset();

    std::vector<BString> arguments;
    if (!scriptInterpreter.isEmpty()) {
        arguments.push_back(scriptInterpreter);
        exe = scriptInterpreter;
        arguments.insert(arguments.end(), interpreterArgs.begin(), interpreterArgs.end());
    }
    arguments.push_back(Fs::getFullPath(cwd, args[0]));
    arguments.insert(arguments.end(), args.begin() + 1, args.end());
    if (!setupThreadStack(thread, cpu, name, arguments, env))
        return abandon();

    currentDirectory = cwd;
    BGuestThread::running = previous;
    scheduleThread(thread);
    return thread;
}

// ---- the program break and memory queries

U32 KProcess::brk(KThread* thread, U32 address)
{
    std::lock_guard lock(*memory);
    if (address <= brkEnd)
        return brkEnd;
    const U64 pageEnd = roundUpToPage(brkEnd);
    if (address <= pageEnd) {
        brkEnd = address;
        return brkEnd;
    }
    // The new pages and one more must be free: a break never runs into a mapping. A
    // refusal answers the old break, as Linux's brk does; the C library reads any other
    // value as success.
    const U32 extra = U32(address - pageEnd);
    const U64 firstPage = pageEnd >> PAGE_SHIFT;
    const U64 pages = (U64(extra) + PAGE_SIZE - 1) / PAGE_SIZE + 1;
    for (U64 page = firstPage; page < firstPage + pages; ++page) {
        if (page >= PAGE_COUNT || memory->isPageAllocated(U32(page)))
            return brkEnd;
    }
    const U32 mapped = memory->mmap(thread, U32(pageEnd), extra,
                                    K_PROT_READ | K_PROT_WRITE | K_PROT_EXEC,
                                    K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED_NOREPLACE, -1,
                                    0, false);
    if (mapped != pageEnd)
        return brkEnd;
    brkEnd = address;
    return brkEnd;
}

S32 KProcess::msync(KThread*, U32 address, U32 length, U32 flags)
{
    if ((address & (PAGE_SIZE - 1)) || flags > MS_ALL || (flags & (MS_ASYNC | MS_SYNC)) ==
                                                              (MS_ASYNC | MS_SYNC))
        return -K_EINVAL;
    if (length == 0)
        return 0;
    if (U64(address) + length > ADDRESS_SPACE_END)
        return -K_ENOMEM;
    std::vector<std::shared_ptr<MappedFile>> records;
    if (const S32 result = snapshotMappedFilesForRange(address, length, records))
        return result;
    // Every msync writes back at once, whatever the flags.
    const U64 end = U64(address) + length;
    for (const std::shared_ptr<MappedFile>& record : records) {
        if (!record->shared || !record->cache)
            continue;
        const U64 from = std::max<U64>(record->address, address);
        const U64 to = std::min<U64>(record->address + record->length, end);
        if (from >= to)
            continue;
        if (!record->hasOffset)
            return -K_EINVAL;
        const U64 into = from - record->address;
        if (record->offset > ~U64(0) - into)
            return -K_EINVAL;
        if (const S32 result = record->cache->flush(record->offset + into, to - from))
            return result;
    }
    return 0;
}

std::shared_ptr<MappedFile> KProcess::getMappedFile(U32 index)
{
    return memory && memory->data ? memory->data->getMappedFile(index) : nullptr;
}

S32 KProcess::snapshotMappedFilesForRange(U32 address, U32 length,
                                          std::vector<std::shared_ptr<MappedFile>>& records)
{
    std::lock_guard lock(*memory);
    const U64 end = U64(address) + length;
    for (U64 page = address >> PAGE_SHIFT; page < (end + PAGE_SIZE - 1) >> PAGE_SHIFT; ++page) {
        if (!(memory->getPageFlags(U32(page)) & PAGE_MAPPED))
            return -K_ENOMEM;
    }
    KMemoryData* const data = memory->data;
    std::lock_guard files(data->mappedFilesMutex);
    try {
        records.reserve(records.size() + data->mappedFiles.size());
        for (const auto& [index, record] : data->mappedFiles) {
            if (record->address < end && record->address + record->length > address)
                records.push_back(record->copy());
        }
    } catch (const std::bad_alloc&) {
        records.clear();
        return -K_ENOMEM;
    }
    return 0;
}

void KProcess::retireAllMappedFiles()
{
    if (memory && memory->data)
        memory->data->retireAllMappedFiles();
}

S32 KProcess::mincore(U32 address, U32 length, U32 vector)
{
    const U64 count = (U64(length) + PAGE_SIZE - 1) / PAGE_SIZE;
    const U64 first = address >> PAGE_SHIFT;
    const U64 below4G = first + count > PAGE_COUNT ? PAGE_COUNT - first : count;
    if (below4G && !memory->canWrite(vector, U32(below4G)))
        return -K_EFAULT;
    for (U64 j = 0; j < count; ++j) {
        const U64 page = first + j;
        if (page >= PAGE_COUNT)
            return -K_ENOMEM;
        memory->writeb(vector + U32(j), memory->isPageAllocated(U32(page)) ? 1 : 0);
    }
    return 0;
}

// ---- thread-local descriptors and prctl

S32 KProcess::set_thread_area(KThread* thread, U32 address)
{
    std::lock_guard lock(tlsMutex);
    if (!memory->canRead(address, USER_DESC_SIZE))
        return -K_EFAULT;
    KLdtEntry desc;
    desc.entryNumber = memory->readd(address);
    desc.baseAddress = memory->readd(address + 4);
    desc.limit = memory->readd(address + 8);
    desc.flags = memory->readd(address + 12);
    const bool empty = (desc.flags & EMPTY_DESCRIPTOR) == EMPTY_DESCRIPTOR;

    if (desc.entryNumber == ANY_TLS_ENTRY) {
        if (empty)
            return -K_EINVAL;
        U32 slot = 0;
        while (slot < K_TLS_ENTRIES && tlsSlotInUse[slot])
            ++slot;
        if (slot == K_TLS_ENTRIES) {
            kwarn("__NR_set_thread_area ran out of TLS slots");
            return -K_ESRCH;
        }
        if (!memory->canWrite(address, 4))
            return -K_EFAULT;
        desc.entryNumber = slot + K_TLS_ENTRY_FIRST;
        memory->writed(address, desc.entryNumber);
    }
    if (desc.entryNumber - K_TLS_ENTRY_FIRST >= K_TLS_ENTRIES)
        return -K_ESRCH;
    tlsSlotInUse[desc.entryNumber - K_TLS_ENTRY_FIRST] = empty ? 0 : 1;
    thread->setTLS(desc);
    return 0;
}

S32 KProcess::prctl(U32 option, U32 argument)
{
    if (option == PR_SET_NO_NEW_PRIVS)
        return 0;
    if (option == PR_SET_NAME) {
        name = memory->readString(argument);
        return 0;
    }
    if (option == PR_GET_NAME) {
        constexpr U32 TASK_COMM_LEN = 16;
        if (!memory->canWrite(argument, TASK_COMM_LEN))
            return -K_EFAULT;
        // The name's last path component, as Linux keeps it from exec.
        BString shown = name;
        const S32 slash = shown.lastIndexOf('/');
        if (slash >= 0)
            shown = shown.substr(slash + 1);
        const U32 length = std::min<U32>(U32(shown.length()), TASK_COMM_LEN - 1);
        memory->memset(argument, 0, TASK_COMM_LEN);
        memory->memcpy(argument, shown.c_str(), length);
        return 0;
    }
    kwarn_fmt("prctl not implemented for option: %d", option);
    return -K_EINVAL;
}
