// /dev/sequencer: the OSS sequencer interface, of which only the raw-byte event is served.
// The bytes are put back together into whole MIDI messages (running status and
// system-exclusive messages included) and each message goes to the host's MIDI output.
#pragma once

#include "devices/knativeaudio.h"
#include "fs/fsvirtualnode.h"

class DevSequencer : public FsVirtualOpenNode {
public:
    DevSequencer(const std::shared_ptr<FsNode>& node, U32 flags,
                 std::shared_ptr<KNativeAudio> audio);

    S32 readNative(U8*, U32) override { return 0; }
    // Walks whole 4-byte events; always takes the whole count.
    S32 writeNative(U8* buffer, U32 count) override;
    U32 ioctl(KThread* thread, U32 request) override;

    const std::shared_ptr<KNativeAudio> audio;

private:
    // Feeds one byte for the device to the message parser, which sends what it completes.
    void MIDI_RawOutByte(U32 device, U8 byte);
};

// The device-table factory; the open fails when no host MIDI output is registered.
FsOpenNode* openDevSequencer(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
