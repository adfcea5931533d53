// The instruction set's start-up: binds every instruction form's handler into the
// interpreter's table and registers the handlers' variants. Called once at start-up by every
// program that runs guest code, before its first CPU runs; calling it again does nothing.
#pragma once

void installInstructionSet();
