// The emulator's entries. stillroommain parses the start-up arguments, starts the native
// layer, builds the kernel's state and the guest's file tree, starts the first guest
// process and runs the host main loop on the calling thread until the last guest thread
// has ended; it returns 0 after an orderly run (or when there was nothing to run) and 1
// when the start-up failed.
#pragma once

// Where the emulator was started from. Only the stand-alone program takes its arguments
// from the relaunch file "args.txt" in the per-user folder: an embedded emulator (the
// speech provider's) keeps its own arguments, so that no other program of the same user
// can redirect it, and two emulators starting together cannot take each other's file.
enum class StillroomEntry { Embedded, StandAlone };

int stillroommain(int argc, const char* const* argv,
                  StillroomEntry entry = StillroomEntry::Embedded);

// The main of the stand-alone program: stillroommain with the relaunch file.
int StillroomExecutableMain(int argc, const char* const* argv);
