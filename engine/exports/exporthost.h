// What the exports need of the platform they run on: the speech worker thread, the
// hidden window and the library's module, and the protection of caller memory. The native
// build (exporthost_native.cpp) runs the portable worker and checks caller pointers for
// null; the Windows library puts its message-loop worker, its windows and its structured
// fault guard in their place.
#pragma once

#include "audio/audiobinding.h"
#include "instance/instance.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace qen::exports {

// The speech worker as the exports drive it.
class ExportWorker {
public:
    virtual ~ExportWorker() = default;
    // Starts the thread and waits (at most 5000 polls of 1 ms) until it runs its loop:
    // false when it never does.
    virtual bool start() = 0;
    // The stop hand-shake: sets the stop event and waits up to 5000 ms for the worker's
    // acknowledgement; false when none came.
    virtual bool stop() = 0;
    // Speak now: a tick at once, then the fast tick rate.
    virtual void speakNow() = 0;
    // Asks the worker to quit and waits (at most 5000 polls of 1 ms) while it still runs:
    // true when it ended. A worker that did not end keeps running, and its instance must
    // not be destroyed under it.
    virtual bool quit() = 0;
};

// The worker of the platform over the instance, binding the audio output library.
std::unique_ptr<ExportWorker> makeWorker(TtsInstance& instance, AudioBinding& binding);

// The library's module handle as the audio output libraries record their owner.
int32_t moduleOwnerId();

// TTS_Open's platform part before the engine starts (common controls, the hidden
// window), and TTS_Init's hidden window when TTS_Open made none.
void platformOpen();
void createHiddenWindowIfNone();

// The settings' view of the platform, installed before every load of the settings: the
// audio output libraries' device lists (and, under Windows, the mixer program and the
// warning boxes of the dialogs).
void installSettingsHost();

// Starts (on = 1) or stops (any other value) the mixer program: only the Windows library
// has one, and starts it only on Windows 9x.
void switchMixer(uint32_t on);

// Whether count bytes at p can be read (count 0: always). Without a fault guard a
// pointer is only checked for null.
bool readable(const void* p, size_t count);

// Runs body(context) under the structured fault guard: its result, or 5 when caller
// memory faulted inside.
uint32_t runGuarded(uint32_t (*body)(void*), void* context);

template <class Body> uint32_t guarded(Body&& body)
{
    using B = std::remove_reference_t<Body>;
    return runGuarded([](void* c) -> uint32_t { return (*static_cast<B*>(c))(); },
                      const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace qen::exports
