// The application's windows: each holds one ContentView of its own at the content's
// fixed size, with the standard command for a new window and the Help menu's one command.
#pragma once

#include "contentview.h"

#include <functional>

class QMainWindow;

namespace tessera::app {

// Runs a job on the application's user-interface thread; callable from any thread.
void postToUserInterface(std::function<void()> job);

// A new window, deleted when closed; the caller shows it.
QMainWindow* newApplicationWindow(const ContentEnvironment& environment);

}  // namespace tessera::app
