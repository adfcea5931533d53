#include "standin_dsound.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace audioout::testing {

namespace {

StandIn* g_standIn = nullptr;

double seconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

class Buffer final : public IDirectSoundBuffer {
public:
    Buffer(bool primary, bool accepts8000, const WAVEFORMATEX* format, DWORD bytes)
        : primary_(primary), accepts8000_(accepts8000), data_(bytes ? bytes : 4)
    {
        if (format)
            format_ = *format;
        else
            format_ = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    }

    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG r = --refs_;
        if (r == 0) {
            note("Release");
            delete this;
        }
        return r;
    }
    STDMETHODIMP GetCaps(LPDSBCAPS) override { return DSERR_UNSUPPORTED; }
    STDMETHODIMP GetCurrentPosition(LPDWORD play, LPDWORD write) override
    {
        note("GetCurrentPosition");
        std::lock_guard guard(mutex_);
        DWORD c = cursor();
        if (play)
            *play = c;
        if (write)
            *write = (c + 4 * 441) % static_cast<DWORD>(data_.size());
        return DS_OK;
    }
    STDMETHODIMP GetFormat(LPWAVEFORMATEX f, DWORD size, LPDWORD written) override
    {
        if (!f || size < sizeof(WAVEFORMATEX) - 2)
            return DSERR_INVALIDPARAM;
        std::memcpy(f, &format_, sizeof(WAVEFORMATEX) - 2);
        if (written)
            *written = sizeof(WAVEFORMATEX) - 2;
        return DS_OK;
    }
    STDMETHODIMP GetVolume(LPLONG v) override
    {
        note("GetVolume");
        *v = volume_;
        return DS_OK;
    }
    STDMETHODIMP GetPan(LPLONG p) override
    {
        *p = pan_;
        return DS_OK;
    }
    STDMETHODIMP GetFrequency(LPDWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHODIMP GetStatus(LPDWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHODIMP Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override
    {
        return DSERR_ALREADYINITIALIZED;
    }
    STDMETHODIMP Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                      DWORD) override
    {
        note("Lock " + std::to_string(bytes));
        DWORD size = static_cast<DWORD>(data_.size());
        if (offset >= size || bytes > size)
            return DSERR_INVALIDPARAM;
        DWORD first = std::min(bytes, size - offset);
        *p1 = data_.data() + offset;
        *n1 = first;
        if (p2)
            *p2 = bytes > first ? data_.data() : nullptr;
        if (n2)
            *n2 = bytes - first;
        return DS_OK;
    }
    STDMETHODIMP Play(DWORD, DWORD, DWORD) override
    {
        note("Play");
        std::lock_guard guard(mutex_);
        if (!playing_) {
            playing_ = true;
            started_ = seconds();
        }
        return DS_OK;
    }
    STDMETHODIMP SetCurrentPosition(DWORD position) override
    {
        note("SetCurrentPosition " + std::to_string(position));
        std::lock_guard guard(mutex_);
        base_ = position;
        started_ = seconds();
        return DS_OK;
    }
    STDMETHODIMP SetFormat(LPCWAVEFORMATEX f) override
    {
        // A primary buffer takes 16000 Hz always and 8000 Hz only where the entry says so;
        // any other rate stays as it was.
        if (g_standIn->failing == "format")
            return DSERR_INVALIDPARAM;
        if (f->nSamplesPerSec != 8000 || accepts8000_)
            format_ = *f;
        return DS_OK;
    }
    STDMETHODIMP SetVolume(LONG v) override
    {
        note("SetVolume " + std::to_string(v));
        if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        volume_ = v;
        return DS_OK;
    }
    STDMETHODIMP SetPan(LONG p) override
    {
        note("SetPan " + std::to_string(p));
        pan_ = p;
        return DS_OK;
    }
    STDMETHODIMP SetFrequency(DWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHODIMP Stop() override
    {
        note("Stop");
        std::lock_guard guard(mutex_);
        base_ = cursor();
        playing_ = false;
        return DS_OK;
    }
    STDMETHODIMP Unlock(LPVOID, DWORD, LPVOID, DWORD) override
    {
        note("Unlock");
        return DS_OK;
    }
    STDMETHODIMP Restore() override { return DS_OK; }

private:
    void note(const std::string& s)
    {
        if (!primary_)
            g_standIn->log(s);
    }
    DWORD cursor()
    {
        if (!playing_ || g_standIn->frozen)
            return base_;
        double bytes = (seconds() - started_) * format_.nAvgBytesPerSec;
        auto moved = static_cast<uint64_t>(bytes) & ~3ull;
        return static_cast<DWORD>((base_ + moved) % data_.size());
    }

    bool primary_;
    bool accepts8000_;
    std::vector<uint8_t> data_;
    WAVEFORMATEX format_;
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    bool playing_ = false;
    double started_ = 0;
    DWORD base_ = 0;
    LONG volume_ = 0;
    LONG pan_ = 0;
};

class Sound final : public IDirectSound {
public:
    explicit Sound(bool accepts8000) : accepts8000_(accepts8000) {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG r = --refs_;
        if (r == 0)
            delete this;
        return r;
    }
    STDMETHODIMP CreateSoundBuffer(LPCDSBUFFERDESC desc, LPLPDIRECTSOUNDBUFFER out,
                                   IUnknown*) override
    {
        bool primary = desc->dwFlags & DSBCAPS_PRIMARYBUFFER;
        if (!primary && g_standIn->failing == "buffer")
            return DSERR_OUTOFMEMORY;
        if (!primary)
            g_standIn->log("CreateSoundBuffer " + std::to_string(desc->dwFlags) + " " +
                           std::to_string(desc->dwBufferBytes));
        *out = new Buffer(primary, accepts8000_, desc->lpwfxFormat, desc->dwBufferBytes);
        return DS_OK;
    }
    STDMETHODIMP GetCaps(LPDSCAPS) override { return DSERR_UNSUPPORTED; }
    STDMETHODIMP DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER, LPLPDIRECTSOUNDBUFFER) override
    {
        return DSERR_UNSUPPORTED;
    }
    STDMETHODIMP SetCooperativeLevel(HWND, DWORD level) override
    {
        if (g_standIn->failing == "cooperative")
            return DSERR_INVALIDPARAM;
        return level == DSSCL_PRIORITY ? DS_OK : DSERR_INVALIDPARAM;
    }
    STDMETHODIMP Compact() override { return DS_OK; }
    STDMETHODIMP GetSpeakerConfig(LPDWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHODIMP SetSpeakerConfig(DWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHODIMP Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }

private:
    bool accepts8000_;
    std::atomic<ULONG> refs_{1};
};

HRESULT WINAPI standInCreate(LPCGUID guid, LPDIRECTSOUND* out, LPUNKNOWN)
{
    std::string name = "default";
    bool accepts8000 = true;
    for (size_t i = 0; i < g_standIn->entries.size(); ++i) {
        const StandInEntry& e = g_standIn->entries[i];
        GUID g = StandIn::guidOf(i);
        if ((guid && !e.primary && IsEqualGUID(*guid, g)) || (!guid && e.primary)) {
            name = e.name;
            accepts8000 = e.accepts8000;
        }
    }
    g_standIn->log("DirectSoundCreate " + std::string(guid ? name : "default"));
    if (g_standIn->failing == "create")
        return DSERR_NODRIVER;
    *out = new Sound(accepts8000);
    return DS_OK;
}

HRESULT WINAPI standInEnumerate(LPDSENUMCALLBACKA callback, LPVOID context)
{
    for (size_t i = 0; i < g_standIn->entries.size(); ++i) {
        const StandInEntry& e = g_standIn->entries[i];
        GUID g = StandIn::guidOf(i);
        if (!callback(e.primary ? nullptr : &g, e.name.c_str(), "", context))
            break;
    }
    return DS_OK;
}

}  // namespace

StandIn::StandIn()
{
    g_standIn = this;
}

StandIn::~StandIn()
{
    g_standIn = nullptr;
}

GUID StandIn::guidOf(size_t entry)
{
    return GUID{0x6b65730a, 0x1234, 0x5678, {0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(entry + 1)}};
}

bool StandIn::load()
{
    if (!available)
        return false;
    ++loads;
    return true;
}

DirectSoundCreateFn StandIn::create()
{
    return withCreate ? &standInCreate : nullptr;
}

DirectSoundEnumerateFn StandIn::enumerate()
{
    return withEnumerate ? &standInEnumerate : nullptr;
}

void StandIn::unload()
{
    ++unloads;
}

void StandIn::log(const std::string& entry)
{
    std::lock_guard guard(mutex_);
    log_.push_back(entry);
}

std::vector<std::string> StandIn::calls()
{
    std::lock_guard guard(mutex_);
    return log_;
}

int StandIn::count(const std::string& entry)
{
    std::lock_guard guard(mutex_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), entry));
}

}  // namespace audioout::testing
