// The settings an audio output library reads: only its device name. Which store holds
// them (the user's registry or a portable installation's KesTTS.ini) is the store
// reader's business; a library asks through this interface.
#pragma once

namespace audioout {

class DeviceSetting {
public:
    virtual ~DeviceSetting() = default;
    // Reads the named device setting ("Wave Out Dev Name" or "DirectSound Dev Name") into
    // out (zero-terminated, at most 255 characters); false when the store or the value
    // cannot be read.
    virtual bool read(const char* name, char (&out)[256]) = 0;
};

}  // namespace audioout
