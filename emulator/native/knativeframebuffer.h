// The window of the guest's frame buffer (/dev/fb0): made for the geometry a guest sets,
// and given the video memory's pixels on each pass of the host main loop.
#pragma once

#include "base/types.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// (Re)creates the window, its renderer and a streaming texture of width x height on the main
// thread, and hides the cursor; nothing without video. The devices reach it through their
// gate.
void fbSetupScreen(U32 width, U32 height);
// Shows the video memory: true when there was a window to show it in (on the main thread).
bool flipFB();
// Destroys the texture, renderer and window that exist.
void destroySDL2();

// The frame buffer's SDL objects, null when there are none.
extern SDL_Window* sdlWindow;
extern SDL_Renderer* sdlRenderer;
extern SDL_Texture* sdlTexture;
