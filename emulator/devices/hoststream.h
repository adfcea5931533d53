// The guest's standard streams over the host's, for the stand-alone program: where the
// host's standard input, output or error is not a terminal (a pipe, a file, /dev/null),
// the guest's descriptor 0, 1 or 2 reads or writes it directly, and is no terminal either
// (every terminal request answers -ENOTTY), so that `stillroom ... prog | sort`, `... < file`
// and `... > out.txt` behave as they do for the program run on Linux. A host stream that
// is a terminal keeps the console (/dev/tty0).
#pragma once

#include "fs/fsvirtualnode.h"

#include <atomic>

class HostStream : public FsVirtualOpenNode {
public:
    // hostFd is 0, 1 or 2; flags the guest's access flags.
    HostStream(const std::shared_ptr<FsNode>& node, U32 flags, int hostFd);

    // A pipe's bytes come through the read-ahead of ConsoleInput, so that a signal, O_NONBLOCK
    // or the emulator's end can stop a waiting read; a file's are read directly.
    S32 readNative(U8* buffer, U32 count) override;
    S32 read(KThread* thread, U32 address, U32 len) override;
    // One host write; -EPIPE (and SIGPIPE for the writer) once the reader has gone.
    S32 writeNative(U8* buffer, U32 count) override;
    U32 ioctl(KThread*, U32) override;
    S64 length() override;
    S64 getFilePointer() override;
    S64 seek(S64 position) override;
    bool isReadReady() override;
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition, U32 events) override;
    bool waitsForInput() override { return true; }
    void setBlocking(bool blocking) override { nonBlocking.store(!blocking); }

    const int hostFd;

private:
    // Whether reads go through the read-ahead (pipes, sockets).
    const bool readAhead;
    std::atomic<bool> nonBlocking;
};

// Whether the stand-alone program gives the guest host stream hostFd (0, 1 or 2) in place
// of the console: it is open and not a terminal, and no protocol route is set or asked for.
bool useHostStream(int hostFd);

// The open handle of host stream hostFd for the guest's descriptor of the same number, on a
// node of its own whose type is the host's (a pipe, a regular file, a character device).
FsOpenNode* openHostStream(int hostFd);
