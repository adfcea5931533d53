#include "devices/devicesgate.h"

DevicesGate devicesGate;

U32 devicesScreenWidth()
{
    return devicesGate.screenWidth ? devicesGate.screenWidth() : 0;
}

U32 devicesScreenHeight()
{
    return devicesGate.screenHeight ? devicesGate.screenHeight() : 0;
}

U32 devicesScreenBpp()
{
    return devicesGate.screenBpp ? devicesGate.screenBpp() : 32;
}
