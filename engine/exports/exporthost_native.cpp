// The exports' platform outside Windows: the portable speech worker, no windows, and
// caller pointers checked for null (there is no structured fault guard to catch a bad one).
#include "exporthost.h"
#include "instance/worker.h"
#include "settings/ttssettings.h"

namespace qen::exports {

namespace {

class NativeWorker final : public ExportWorker {
public:
    NativeWorker(TtsInstance& instance, AudioBinding& binding) : worker_(instance, &binding) {}
    bool start() override { return worker_.start(); }
    bool stop() override { return worker_.stop(); }
    void speakNow() override { worker_.speakNow(); }
    bool quit() override { return worker_.quitWithin(SpeechWorker::StopWait); }

private:
    SpeechWorker worker_;
};

}  // namespace

std::unique_ptr<ExportWorker> makeWorker(TtsInstance& instance, AudioBinding& binding)
{
    return std::make_unique<NativeWorker>(instance, binding);
}

int32_t moduleOwnerId()
{
    return 0;
}

void installSettingsHost()
{
    static AudioLibraryHost host;
    setSettingsHost(&host);
}

void switchMixer(uint32_t) {}

void platformOpen() {}

void createHiddenWindowIfNone() {}

bool readable(const void* p, size_t)
{
    return p != nullptr;
}

uint32_t runGuarded(uint32_t (*body)(void*), void* context)
{
    return body(context);
}

}  // namespace qen::exports
