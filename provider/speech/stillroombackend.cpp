// The launch entry's product back-end: the emulator itself, linked into the speech host
// and run on the launch entry's thread for the emulated system's whole life.
#include "speech/speechhost.h"

#include "stillroom/stillroommain.h"

namespace tessera::provider {

StillroomMain emulatorStillroomMain()
{
    return [](int argc, const char* const* argv) {
        return stillroommain(argc, argv, StillroomEntry::Embedded);
    };
}

}  // namespace tessera::provider
