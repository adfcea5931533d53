// What the devices need of the native layer above them: the host screen's geometry, which
// the frame buffer starts from and the pointer devices report as their range, and the
// window that shows the frame buffer. The native layer fills the gate in at start-up; until
// then (and in device tests that fill in only what they need) the screen is 0 x 0 at 32 bits
// and the frame buffer has no window.
#pragma once

#include "base/types.h"

struct DevicesGate {
    // The native screen's width, height and bits per pixel.
    U32 (*screenWidth)() = nullptr;
    U32 (*screenHeight)() = nullptr;
    U32 (*screenBpp)() = nullptr;
    // (Re)creates the frame buffer's window for a width x height picture; called after a
    // guest set a new geometry.
    void (*frameBufferSetupScreen)(U32 width, U32 height) = nullptr;
};

extern DevicesGate devicesGate;

// The gate's answers with their defaults.
U32 devicesScreenWidth();
U32 devicesScreenHeight();
U32 devicesScreenBpp();
