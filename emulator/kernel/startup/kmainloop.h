// The host main loop's thread utilities. The loop itself comes with the kernel; what is
// here is the main-thread mark that work posted to the main thread relies on.
#pragma once

// True on the host thread that runs the host main loop: the loop sets it on its own thread
// when it starts, and it stays set.
extern constinit thread_local bool isMainThread;

bool isMainthread();
