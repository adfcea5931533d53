#include "native/knativeframebuffer.h"

#include "base/log.h"
#include "base/sdlcallback.h"
#include "devices/devfb.h"
#include "kernel/startup/ksystem.h"

#include <SDL.h>

SDL_Window* sdlWindow = nullptr;
SDL_Renderer* sdlRenderer = nullptr;
SDL_Texture* sdlTexture = nullptr;

void destroySDL2()
{
    if (sdlTexture) {
        SDL_DestroyTexture(sdlTexture);
        sdlTexture = nullptr;
    }
    if (sdlRenderer) {
        SDL_DestroyRenderer(sdlRenderer);
        sdlRenderer = nullptr;
    }
    if (sdlWindow) {
        SDL_DestroyWindow(sdlWindow);
        sdlWindow = nullptr;
    }
}

void fbSetupScreen(U32 width, U32 height)
{
    // Without video (-novideo) there are no windows: the memory is kept, nothing shows it.
    if (KSystem::videoOption.load() == 1)
        return;
    sdlDispatch([width, height]() -> U32 {
        destroySDL2();
        sdlWindow = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     int(width), int(height), SDL_WINDOW_SHOWN);
        if (!sdlWindow) {
            klog_fmt("/dev/fb0: SDL_CreateWindow failed: %s", SDL_GetError());
            return 0;
        }
        sdlRenderer = SDL_CreateRenderer(sdlWindow, -1, 0);
        if (sdlRenderer) {
            sdlTexture = SDL_CreateTexture(sdlRenderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, int(width), int(height));
            // Guests leave the top byte 0: the pixels are opaque whatever it holds.
            if (sdlTexture)
                SDL_SetTextureBlendMode(sdlTexture, SDL_BLENDMODE_NONE);
        }
        SDL_ShowCursor(0);
        return 0;
    });
}

bool flipFB()
{
    if (!sdlTexture || frameBufferOpenGL.load())
        return false;
    FrameBufferPicture picture;
    if (!frameBufferPicture(picture))
        return false;
    int width = 0;
    int height = 0;
    SDL_QueryTexture(sdlTexture, nullptr, nullptr, &width, &height);
    // A geometry whose window is still being made waits for it; the rows shown never reach
    // past the video memory.
    if (U32(width) != picture.width || U32(height) != picture.height || height == 0 ||
        picture.lineLength < picture.width * 4 ||
        U64(height - 1) * picture.lineLength + U64(width) * 4 > K_FB_MEMORY_LENGTH)
        return false;
    SDL_UpdateTexture(sdlTexture, nullptr, picture.pixels, int(picture.lineLength));
    SDL_RenderClear(sdlRenderer);
    SDL_RenderCopy(sdlRenderer, sdlTexture, nullptr, nullptr);
    SDL_RenderPresent(sdlRenderer);
    return true;
}
