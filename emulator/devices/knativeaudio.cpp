#include "devices/knativeaudio.h"

std::vector<std::shared_ptr<KNativeAudio>> KNativeAudio::availableAudio;

std::shared_ptr<KNativeAudio> KNativeAudio::createNativeAudio()
{
    return availableAudio.empty() ? nullptr : availableAudio.front();
}

void KNativeAudio::init()
{
    if (hostBackend) {
        if (std::shared_ptr<KNativeAudio> backend = hostBackend())
            availableAudio.push_back(std::move(backend));
    }
}

void KNativeAudio::shutdown()
{
    availableAudio.clear();
}
