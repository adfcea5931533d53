// The guest's evdev input devices: /dev/input/mice and /dev/input/event3 (the touch pad,
// absolute pointer positions and the buttons), /dev/input/event4 (the keyboard), and a
// relative mouse that no node uses. The native input layer turns host events into evdev
// events with the producers below; each appends to the current handle of its kind (the one
// opened last), wakes its readers and, when a process asked for it, sends that process
// SIGIO.
#pragma once

#include "fs/fsvirtualnode.h"

#include <deque>
#include <memory>

// Event types and codes.
constexpr U16 K_EV_SYN = 0;
constexpr U16 K_EV_KEY = 1;
constexpr U16 K_EV_REL = 2;
constexpr U16 K_EV_ABS = 3;
constexpr U16 K_SYN_REPORT = 0;
constexpr U16 K_SYN_DROPPED = 3;
constexpr U16 K_BTN_LEFT = 0x110;
constexpr U16 K_BTN_RIGHT = 0x111;
constexpr U16 K_BTN_MIDDLE = 0x112;
constexpr U16 K_BTN_WHEEL_UP = 0x118;  // BTN_FORWARD
constexpr U16 K_BTN_WHEEL_DOWN = 0x119;  // BTN_BACK

// One guest input_event record (i386) is this long.
constexpr U32 K_INPUT_EVENT_SIZE = 16;
// Events a handle keeps for its reader; when a new one would pass this, the unread ones are
// dropped for a SYN_DROPPED, as Linux does.
constexpr U32 K_INPUT_QUEUE_LIMIT = 1024;

struct DevInputEvent {
    U64 time;  // microseconds of the host system clock
    U16 type;
    U16 code;
    S32 value;
};

class DevInput : public FsVirtualOpenNode {
public:
    enum Kind { Touch, Mouse, Keyboard };

    // Makes the handle the target of its kind.
    DevInput(const std::shared_ptr<FsNode>& node, U32 flags, Kind kind);
    // Clears its kind's target when it is this handle.
    ~DevInput() override;

    // Whole events while at least 16 bytes remain: the bytes moved, or -EAGAIN when none
    // could be moved (nothing queued, or less room than one event). Never waits.
    S32 readNative(U8* buffer, U32 count) override;
    S32 read(KThread* thread, U32 address, U32 len) override;
    // Takes the bytes and ignores them.
    S32 writeNative(U8*, U32 count) override { return S32(count); }
    // The request's low 16 bits select, bits 16 to 28 are the size; the argument is the
    // caller's third system-call argument (EDX).
    U32 ioctl(KThread* thread, U32 request) override;
    bool isReadReady() override;
    bool isWriteReady() override;
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                       U32 events) override;
    // One process per device: the calling process becomes the owner, with the descriptor
    // in the calling thread's EBX; another process asking is refused (logged).
    S32 setAsync(bool on) override;
    bool isAsync() override;

    // Appends an event; the caller holds the buffer condition's mutex.
    void queueEvent(U64 time, U16 type, U16 code, S32 value);

    const Kind kind;
    U32 asyncOwner = 0;
    U32 asyncDescriptor = 0;
    U16 bustype = 0;
    U16 vendor = 0;
    U16 product = 0;
    U16 version = 0;
    BString name;
    U32 eventTypes = 0;
    U32 properties = 0;
    const std::shared_ptr<StillroomCondition> bufferCond;
    std::deque<DevInputEvent> queue;
    // The touch pad's last reported position.
    U32 lastX = 0;
    U32 lastY = 0;
};

FsOpenNode* openDevInputTouch(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevInputMouse(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevInputKeyboard(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);

// The producers, called on the host's main thread. Buttons 0, 1, 2 are left, right and
// middle; the wheel amount is in steps (positive away from the user); a relative motion goes
// to the mouse, an absolute one to the touch pad; key codes are Linux input key codes, 0
// ignored. Each packet ends with SYN_REPORT.
void onMouseMove(S32 x, S32 y, bool relative);
void onMouseButtonDown(U32 button);
void onMouseButtonUp(U32 button);
void onMouseWheel(S32 amount);
void onKeyDown(U32 code);
void onKeyUp(U32 code);
