// The emulator's facade over the host: starts and stops SDL, owns the one native screen
// (through which the X server draws and reads input), answers questions about the host
// display, clipboard and directories, ends the process with an error box on a fatal error
// and posts the quit event that ends the host main loop. Static operations only.
#pragma once

#include "base/bstring.h"
#include "base/types.h"

#include <atomic>
#include <memory>

class KNativeScreen;
class KNativeInput;
class KThread;
class XWindow;
class KOpenGL;
class KVulkan;

class KNativeSystem {
public:
    // Starts SDL with its events, video unless videoOption is 1, and audio when sound is
    // set. False, after logging "SDL_Init Error: %s", when SDL cannot start.
    static bool init(U32 videoOption, bool sound);
    // Stops SDL (after a run).
    static void cleanup();
    // After the main loop: releases the screen and the frame buffer's window.
    static void shutdown();
    // The main loop's per-cycle hook; nothing to do on this host.
    static void tick() {}

    // Makes a KNativeScreenSDL with these values the current screen, releasing an earlier
    // one. Called once at start-up, on the main thread, before the first guest process.
    static void initWindow(U32 width, U32 height, U32 bpp, S32 scaleX, S32 scaleY,
                           const BString& scaleQuality, U32 fullscreen, U32 vsync);
    // The current screen: empty before initWindow and after shutdown.
    static std::shared_ptr<KNativeScreen> getScreen();
    // The current screen's input; there must be a screen.
    static std::shared_ptr<KNativeInput> getCurrentInput();
    static void showScreen(bool show);
    static void changeScreenSize(U32 width, U32 height);
    static void warpMouse(int x, int y);
    // The X server's per-window hooks: no host window stands for an X window here.
    static int moveWindow(const std::shared_ptr<XWindow>&) { return 0; }
    static void showWindow(const std::shared_ptr<XWindow>&, bool) {}
    // No OpenGL or Vulkan back-end: both are always empty (getOpenGL says so each time).
    static std::shared_ptr<KOpenGL> getOpenGL();
    static std::shared_ptr<KVulkan> getVulkan() { return vulkan; }
    static void scheduledNewThread(KThread*) {}
    // Ends the first guest process (id 10) from a host thread of its own, so that the main
    // loop that calls this goes on pumping events; nothing when it does not exist.
    static void forceShutdown();
    static bool clipboardHasText();
    static BString clipboardGetText();
    static bool clipboardSetText(const BString& text);
    // Display 0's horizontal DPI in thousandths of 72 DPI; 1000 when SDL cannot tell.
    static U32 getDpiScale();
    // Pumps SDL's events and drops every queued quit.
    static void preReturnToUI();
    // The folder of the program and the per-user folder of "Stillroom" (ending with a
    // separator), or empty when the host has none.
    static BString getAppDirectory();
    static BString getLocalDirectory();
    // The current display mode of display 0; false, nothing stored, when there is none.
    static bool getScreenDimensions(U32& width, U32& height);
    // The host events of a run without a screen (no video): waits at most milliseconds for
    // one event and handles it, then handles every pending one. Work posted to the main
    // thread runs; false once a quit was requested.
    static bool waitForEventWithoutScreen(U32 milliseconds);
    static bool processEventsWithoutScreen();

    // Shows an error message box (title "Error", the text as message) and ends the host
    // process at once with the code, without running static destructors.
    [[noreturn]] static void exit(const char* text, U32 code);
    // Milliseconds since the native layer started (SDL's tick count).
    static U32 getTicks();
    // Posts the quit request to the host main loop (an SDL quit event once SDL's events
    // run), after which the emulator shuts down. quitRequests counts the requests.
    static void postQuit();
    // Pushes an event of no meaning, which ends the main loop's wait.
    static void wakeMainLoop();
    static std::atomic<U32> quitRequests;
    // Called for each quit event the main loop takes. A quit that did not come through
    // postQuit (SIGTERM or SIGINT, which SDL turns into quit events, or a window closed)
    // gives the guest QUIT_GRACE_MS to end; a guest that is still there then (a thread
    // stuck inside the emulator) does not keep the host process: it ends with status 1.
    static void quitEventTaken();
    static constexpr U32 QUIT_GRACE_MS = 10000;

    // Set when the emulator runs without video (-novideo): a fatal error then shows no
    // message box but pauses five seconds before the process ends.
    static inline std::atomic<bool> noVideo{false};
    // Fills in the base library's hooks that the native layer serves (the clock, the fatal
    // exit, the quit request) and the devices' gate (the screen's geometry, the frame
    // buffer's window). Called once at start-up; calling it again does no harm.
    static void installHooks();

private:
    static std::shared_ptr<KNativeScreen> screen;
    static std::shared_ptr<KOpenGL> opengl;
    static std::shared_ptr<KVulkan> vulkan;
};
