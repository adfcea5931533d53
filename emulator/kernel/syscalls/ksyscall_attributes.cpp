// Extended-attribute calls over the file tree's attribute store: by path (get) and by
// descriptor (set, get, list, remove). The other calls of the family are empty numbers.
#include "base/kerrno.h"
#include "fs/fs.h"
#include "fs/fsnode.h"
#include "fs/fsopennode.h"
#include "kernel/objects/kfile.h"
#include "kernel/process/kprocess.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"
#include "memory/kmemory.h"

#include <vector>

namespace {

// The file of a descriptor: -EBADFD for a free handle, -EOPNOTSUPP for an object that is
// not a file.
std::shared_ptr<KFile> getFileFromDescriptor(KProcess& process, S32 handle, S32& error)
{
    const std::shared_ptr<KFileDescriptor> descriptor = process.getFileDescriptor(handle);
    if (!descriptor) {
        error = -K_EBADFD;
        return nullptr;
    }
    if (descriptor->kobject->type != KTYPE_FILE) {
        error = -K_EOPNOTSUPP;
        return nullptr;
    }
    error = 0;
    return std::static_pointer_cast<KFile>(descriptor->kobject);
}

// The value's length; with a size, the value copied into the buffer.
S32 getXAttrResult(KMemory& memory, const std::shared_ptr<FsNode>& node, const BString& name,
                   U32 buffer, U32 size)
{
    std::vector<U8> value;
    if (const S32 error = S32(Fs::getXAttr(node, name, value)))
        return error;
    if (size == 0)
        return S32(value.size());
    if (!buffer)
        return -K_EFAULT;
    if (size < value.size())
        return -K_ERANGE;
    if (!memory.canWrite(buffer, U32(value.size())))
        return -K_EFAULT;
    memory.memcpy(buffer, value.data(), U32(value.size()));
    return S32(value.size());
}

S32 getXAttrByPath(CPU* cpu, bool followLastLink)
{
    KProcess& process = *processOf(cpu);
    FsPathLookupOptions options;
    options.followLastLink = followLastLink;
    const FsPathResult found = Fs::resolvePath(
        process.currentDirectory, stringArg(cpu, 1), options);
    if (found.error)
        return found.error;
    return getXAttrResult(*cpu->memory, found.node, stringArg(cpu, 2),
                          arg(cpu, 3), arg(cpu, 4));
}

}  // namespace

S32 syscall_getxattr(CPU* cpu, U32)
{
    return getXAttrByPath(cpu, true);
}

S32 syscall_lgetxattr(CPU* cpu, U32)
{
    return getXAttrByPath(cpu, false);
}

S32 syscall_fgetxattr(CPU* cpu, U32)
{
    S32 error = 0;
    const std::shared_ptr<KFile> file = getFileFromDescriptor(*processOf(cpu), S32(arg(cpu, 1)), error);
    if (!file)
        return error;
    return getXAttrResult(*cpu->memory, file->openNode->node,
                          stringArg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

// The flags (XATTR_CREATE, XATTR_REPLACE) in EDI are not looked at.
S32 syscall_fsetxattr(CPU* cpu, U32)
{
    S32 error = 0;
    const std::shared_ptr<KFile> file = getFileFromDescriptor(*processOf(cpu), S32(arg(cpu, 1)), error);
    if (!file)
        return error;
    const BString name = stringArg(cpu, 2);
    const U32 address = arg(cpu, 3);
    const U32 size = arg(cpu, 4);
    if (size == 0)
        return S32(Fs::setXAttr(file->openNode->node, name, nullptr, 0));
    if (!address || !cpu->memory->canRead(address, size))
        return -K_EFAULT;
    std::vector<U8> value(size);
    cpu->memory->memcpy(value.data(), address, size);
    return S32(Fs::setXAttr(file->openNode->node, name, value.data(), size));
}

S32 syscall_flistxattr(CPU* cpu, U32)
{
    S32 error = 0;
    const std::shared_ptr<KFile> file = getFileFromDescriptor(*processOf(cpu), S32(arg(cpu, 1)), error);
    if (!file)
        return error;
    std::vector<BString> names;
    if (const S32 result = S32(Fs::listXAttrNames(file->openNode->node, names)))
        return result;
    U32 total = 0;
    for (const BString& name : names)
        total += U32(name.length()) + 1;
    const U32 list = arg(cpu, 2);
    const U32 size = arg(cpu, 3);
    if (size != 0) {
        if (!list)
            return -K_EFAULT;
        if (size < total)
            return -K_ERANGE;
        if (!cpu->memory->canWrite(list, total))
            return -K_EFAULT;
        U32 at = list;
        for (const BString& name : names) {
            cpu->memory->strcpy(at, name.c_str());
            at += U32(name.length()) + 1;
        }
    }
    return S32(total);
}

S32 syscall_fremovexattr(CPU* cpu, U32)
{
    S32 error = 0;
    const std::shared_ptr<KFile> file = getFileFromDescriptor(*processOf(cpu), S32(arg(cpu, 1)), error);
    if (!file)
        return error;
    return S32(Fs::removeXAttr(file->openNode->node, stringArg(cpu, 2)));
}
