// The host main loop: while guest threads run on host threads of their own, the thread
// that started the emulator fires the kernel's timers and waits for host events (which
// carry the work other threads post to the main thread) until the last guest thread has
// ended or a quit is requested. The window and its title, the X server's drawing and the
// frame buffer join the loop with the native screen.
#pragma once

// Runs the loop on the calling thread, which it marks as the main thread; true.
bool doMainLoop();
