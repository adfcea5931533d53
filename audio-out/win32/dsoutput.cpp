#include "dsoutput.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace audioout {

namespace {

constexpr DWORD kBufferFlags = 0x180C0;  // volume, pan, global focus, accurate position
constexpr UINT kFirstTickMs = 20;
constexpr uint32_t kIdleTickMs = 100;

WAVEFORMATEX stereoFormat(uint32_t rate)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = 4 * rate;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    return f;
}

template <typename T> void releaseCom(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Matching mode: the first entry without a device GUID, or the first whose description is
// the setting, ends the enumeration.
struct Match {
    const char* wanted;
    bool chosen = false;
    bool useDefault = true;
    GUID guid{};
};

BOOL CALLBACK matchEntry(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context)
{
    auto* m = static_cast<Match*>(context);
    if (!guid) {
        m->chosen = true;
        m->useDefault = true;
        return FALSE;
    }
    if (description && std::strcmp(description, m->wanted) == 0) {
        m->chosen = true;
        m->useDefault = false;
        m->guid = *guid;
        return FALSE;
    }
    return TRUE;
}

struct Listing {
    DirectSoundCreateFn create;
    AudioDeviceList list;
    int recorded = 0;
};

// Whether a primary buffer on the device takes 16-bit stereo at the rate.
bool probe(DirectSoundCreateFn create, LPGUID guid, uint32_t rate)
{
    IDirectSound* sound = nullptr;
    if (FAILED(create(guid, &sound, nullptr)) || !sound)
        return false;
    bool accepted = false;
    HWND window = GetForegroundWindow();
    if (!window)
        window = GetDesktopWindow();
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    if (SUCCEEDED(sound->SetCooperativeLevel(window, DSSCL_PRIORITY)) &&
        SUCCEEDED(sound->CreateSoundBuffer(&desc, &primary, nullptr)) && primary) {
        WAVEFORMATEX f = stereoFormat(rate);
        WAVEFORMATEX back{};
        DWORD written = 0;
        if (SUCCEEDED(primary->SetFormat(&f)) &&
            SUCCEEDED(primary->GetFormat(&back, sizeof back, &written)))
            accepted = back.nSamplesPerSec == rate;
        primary->Release();
    }
    sound->Release();
    return accepted;
}

BOOL CALLBACK listEntry(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context)
{
    auto* l = static_cast<Listing*>(context);
    if (l->recorded >= kDeviceListCapacity)
        return TRUE;
    int i = l->recorded++;
    std::strncpy(l->list.names[i], description ? description : "", kDeviceNameBytes - 1);
    l->list.flags[i] = 0;
    if (probe(l->create, guid, 16000))
        l->list.flags[i] |= kDevice16000;
    if (probe(l->create, guid, 8000))
        l->list.flags[i] |= kDevice8000;
    return TRUE;
}

}  // namespace

bool SystemDsoundLoader::load()
{
    // Each load is one reference on the library, given back by one unload.
    wchar_t path[MAX_PATH + 16];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    std::wcscpy(path + n, L"\\dsound.dll");
    HMODULE m = LoadLibraryW(path);
    if (!m)
        return false;
    module_ = m;
    ++references_;
    return true;
}

DirectSoundCreateFn SystemDsoundLoader::create()
{
    return reinterpret_cast<DirectSoundCreateFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DirectSoundCreate")));
}

DirectSoundEnumerateFn SystemDsoundLoader::enumerate()
{
    return reinterpret_cast<DirectSoundEnumerateFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DirectSoundEnumerateA")));
}

void SystemDsoundLoader::unload()
{
    if (!module_)
        return;
    FreeLibrary(module_);
    if (--references_ == 0)
        module_ = nullptr;
}

DsOutput::DsOutput(DsoundLoader& loader, DeviceSetting& setting, HWND window)
    : loader_(loader), setting_(setting), window_(window)
{
}

DsOutput::~DsOutput()
{
    shutdown();
    freeBlocks();
}

void DsOutput::shutdown()
{
    if (open_)
        close(owner_);
}

uint32_t DsOutput::durationMs(uint32_t bytes) const
{
    float byteRate = static_cast<float>(4 * rate_);
    return static_cast<uint32_t>(1000.0f / (byteRate / static_cast<float>(bytes)));
}

int32_t DsOutput::open(int32_t owner, int32_t rate)
{
    if (open_)
        return kAudioAlreadyOpen;
    if (!loader_.load())
        return kAudioNoDirectSound;
    libraryLoaded_ = true;

    char wanted[256] = {};
    Match match{wanted};
    if (setting_.read("DirectSound Dev Name", wanted)) {
        if (DirectSoundEnumerateFn enumerate = loader_.enumerate())
            enumerate(matchEntry, &match);
    }
    LPCGUID device = match.chosen && !match.useDefault ? &match.guid : nullptr;
    DirectSoundCreateFn create = loader_.create();
    if (!create) {
        releaseAll();
        return kAudioNoDirectSoundEntry;
    }

    rate_ = static_cast<uint32_t>(rate);
    bufferBytes_ = 8 * rate_;
    WAVEFORMATEX format = stereoFormat(rate_);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = kBufferFlags;
    desc.dwBufferBytes = bufferBytes_;
    desc.lpwfxFormat = &format;
    DSBUFFERDESC primaryDesc{};
    primaryDesc.dwSize = sizeof primaryDesc;
    primaryDesc.dwFlags = DSBCAPS_PRIMARYBUFFER;

    auto fail = [&](int32_t code) {
        releaseAll();
        return code;
    };
    if (FAILED(create(device, &sound_, nullptr)) || !sound_)
        return fail(kAudioCreateFailed);
    if (FAILED(sound_->SetCooperativeLevel(window_, DSSCL_PRIORITY)))
        return fail(kAudioCooperativeFailed);
    if (FAILED(sound_->CreateSoundBuffer(&desc, &buffer_, nullptr)) || !buffer_)
        return fail(kAudioBufferFailed);
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR)
        return fail(kAudioTimerFailed);
    period_ = caps.wPeriodMin < 1 ? 1 : caps.wPeriodMin;
    if (period_ > caps.wPeriodMax)
        period_ = caps.wPeriodMax;
    timeBeginPeriod(period_);
    UINT test = timeSetEvent(kFirstTickMs, period_, &DsOutput::tickEntry,
                             reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT);
    if (!test) {
        timeEndPeriod(period_);
        return fail(kAudioTimerFailed);
    }
    timeKillEvent(test);
    if (FAILED(create(device, &primarySound_, nullptr)) || !primarySound_) {
        timeEndPeriod(period_);
        return fail(kAudioCreateFailed);
    }
    if (FAILED(primarySound_->SetCooperativeLevel(window_, DSSCL_PRIORITY))) {
        timeEndPeriod(period_);
        return fail(kAudioCooperativeFailed);
    }
    if (FAILED(primarySound_->CreateSoundBuffer(&primaryDesc, &primary_, nullptr)) || !primary_) {
        timeEndPeriod(period_);
        return fail(kAudioBufferFailed);
    }
    if (FAILED(primary_->SetFormat(&format))) {
        timeEndPeriod(period_);
        return fail(kAudioTimerFailed);
    }
    primary_->Play(0, 0, DSBPLAY_LOOPING);
    buffer_->GetVolume(&savedVolume_);
    semaphore_ = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    if (!semaphore_) {
        timeEndPeriod(period_);
        return fail(kAudioTimerFailed);
    }
    open_ = true;
    queued_ = 0;
    owner_ = owner;
    return kAudioOk;
}

void DsOutput::releaseAll()
{
    if (buffer_)
        buffer_->Stop();
    releaseCom(buffer_);
    releaseCom(sound_);
    if (primary_)
        primary_->Stop();
    releaseCom(primary_);
    releaseCom(primarySound_);
    if (libraryLoaded_)
        loader_.unload();
    libraryLoaded_ = false;
}

DsOutput::Block* DsOutput::takeBlock(uint32_t size)
{
    Block* b = freeList_;
    if (b) {
        freeList_ = b->next;
        if (b->capacity < size) {
            std::free(b->data);
            b->data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
            b->capacity = size;
            if (!b->data) {
                delete b;
                return nullptr;
            }
        }
    } else {
        b = new (std::nothrow)
            Block{static_cast<uint8_t*>(std::malloc(size ? size : 1)), 0, size, nullptr};
        if (!b)
            return nullptr;
        if (!b->data) {
            delete b;
            return nullptr;
        }
    }
    b->size = size;
    b->next = nullptr;
    if (tail_)
        tail_->next = b;
    else
        head_ = b;
    tail_ = b;
    return b;
}

void DsOutput::freeBlocks()
{
    for (Block* list : {head_, freeList_}) {
        while (list) {
            Block* next = list->next;
            std::free(list->data);
            delete list;
            list = next;
        }
    }
    head_ = tail_ = freeList_ = nullptr;
    waiting_ = 0;
}

// Copies a block into the playback buffer at the write offset (the part beyond the end
// goes to the start) and gives it back to the free list.
void DsOutput::writeBlock(Block* b)
{
    head_ = b->next;
    if (!head_)
        tail_ = nullptr;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (SUCCEEDED(buffer_->Lock(writeOffset_, b->size, &p1, &n1, &p2, &n2, 0))) {
        DWORD first = n1 < b->size ? n1 : b->size;
        std::memcpy(p1, b->data, first);
        if (p2 && b->size > first)
            std::memcpy(p2, b->data + first, n2 < b->size - first ? n2 : b->size - first);
        buffer_->Unlock(p1, n1, p2, n2);
    }
    writeOffset_ = (writeOffset_ + b->size) % bufferBytes_;
    b->next = freeList_;
    freeList_ = b;
}

int32_t DsOutput::out(int32_t owner, const int16_t* samples, int32_t count,
                      const AudioMarker* markers, int32_t markerCount)
{
    if (!open_)
        return kAudioNotOpen;
    if (owner != owner_)
        return kAudioWrongOwner;
    if (!markers || markerCount < 0)
        markerCount = 0;
    if (!samples) {
        for (int32_t i = 0; i < markerCount; ++i) {
            int32_t r = applyNow(markers[i].type, markers[i].value);
            if (r != kAudioOk)
                return r;
        }
        return kAudioOk;
    }

    uint32_t frames = count > 0 ? static_cast<uint32_t>(count) : 0;
    WaitForSingleObject(semaphore_, INFINITE);
    // Room is checked before any marker is queued, so a refused call that the caller
    // repeats queues its markers once.
    if (waiting_ >= kMaxWaiting) {
        ReleaseSemaphore(semaphore_, 1, nullptr);
        return kAudioNoRoom;
    }
    for (int32_t i = 0; i < markerCount; ++i) {
        const AudioMarker& m = markers[i];
        MarkerList& list = m.type == kMarkerIndex ? index_ : actions_;
        if (!list.stage(m.type, m.value, takenIn_ + m.position)) {
            index_.dropStaged();
            actions_.dropStaged();
            ReleaseSemaphore(semaphore_, 1, nullptr);
            return kAudioNoMarkerMemory;
        }
    }
    if (frames == 0) {
        // Markers without samples of their own wait for the next call's samples.
        index_.commit();
        actions_.commit();
        ReleaseSemaphore(semaphore_, 1, nullptr);
        return kAudioOk;
    }
    Block* block = takeBlock(frames * 4);
    if (!block) {
        index_.dropStaged();
        actions_.dropStaged();
        ReleaseSemaphore(semaphore_, 1, nullptr);
        return kAudioNoRoom;
    }
    index_.commit();
    actions_.commit();

    auto* frame = reinterpret_cast<int16_t*>(block->data);
    for (uint32_t i = 0; i < frames; ++i) {
        while (const MarkerNode* n = actions_.front()) {
            if (n->position > takenIn_)
                break;
            applyAction(n->type, n->value);
            actions_.popFront();
        }
        frame[2 * i] = frame[2 * i + 1] = samples[i];
        ++takenIn_;
    }
    ++waiting_;
    queued_ += frames;

    if (!playing_) {
        playing_ = true;
        stopping_ = false;
        status_ |= kStatusPlaying;
        writeOffset_ = 0;
        writeBlock(head_);
        waiting_ = 0;
    }
    if (!started_) {
        started_ = true;
        arm(kFirstTickMs);
        buffer_->Play(0, 0, DSBPLAY_LOOPING);
    }
    ReleaseSemaphore(semaphore_, 1, nullptr);
    return kAudioOk;
}

void DsOutput::applyAction(int32_t type, int32_t value)
{
    switch (type) {
    case kMarkerGains: {
        LONG left = static_cast<LONG>(static_cast<uint32_t>(value) >> 16);
        LONG right = static_cast<LONG>(static_cast<uint32_t>(value) & 0xFFFF);
        buffer_->SetPan((right - left) * 100);
        break;
    }
    case kMarkerIndex:
        lastIndex_ = value;
        break;
    case kMarkerStop:
        lastStop_ = value;  // a stop among samples is only remembered
        break;
    case kMarkerVolume:
        savedVolume_ = value;
        buffer_->SetVolume(value);
        break;
    default:
        break;  // unknown: dropped
    }
}

int32_t DsOutput::applyNow(int32_t type, int32_t value)
{
    switch (type) {
    case kMarkerGains:
    case kMarkerIndex:
    case kMarkerVolume:
        applyAction(type, value);
        return kAudioOk;
    case kMarkerStop:
        lastStop_ = value;
        if (!stopping_) {
            WaitForSingleObject(semaphore_, INFINITE);
            retireIndex();
            if (UINT e = event_.exchange(0))
                timeKillEvent(e);
            stop(value);
            ReleaseSemaphore(semaphore_, 1, nullptr);
        }
        return kAudioOk;
    default:
        return kAudioUnknownMarker;
    }
}

void DsOutput::arm(uint32_t delayMs)
{
    if (delayMs < period_)
        delayMs = period_;  // the timer takes no shorter delay
    event_ = timeSetEvent(delayMs, period_, &DsOutput::tickEntry, reinterpret_cast<DWORD_PTR>(this),
                          TIME_ONESHOT);
}

void CALLBACK DsOutput::tickEntry(UINT, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR)
{
    reinterpret_cast<DsOutput*>(self)->tick();
}

void DsOutput::tick()
{
    ++ticking_;
    if (!semaphore_) {
        --ticking_;
        return;
    }
    WaitForSingleObject(semaphore_, INFINITE);
    if (stopping_ || event_ == 0) {
        ReleaseSemaphore(semaphore_, 1, nullptr);
        --ticking_;
        return;
    }
    event_ = 0;
    if (queued_ < played_) {
        retireIndex();
        stop(lastStop_);
        ReleaseSemaphore(semaphore_, 1, nullptr);
        --ticking_;
        return;
    }
    DWORD cursor = 0, writeCursor = 0;
    buffer_->GetCurrentPosition(&cursor, &writeCursor);
    uint32_t frame = cursor / 4;
    if (frame < lastCursorFrame_)
        played_ += 2 * rate_ - lastCursorFrame_ + frame;
    else
        played_ += frame - lastCursorFrame_;
    lastCursorFrame_ = frame;

    uint32_t span =
        writeOffset_ < cursor ? cursor - writeOffset_ : cursor + bufferBytes_ - writeOffset_;
    uint32_t delay = kIdleTickMs;
    uint32_t written = 0;
    for (;;) {
        if (!head_) {
            if (written == 0) {
                void* p1 = nullptr;
                void* p2 = nullptr;
                DWORD n1 = 0, n2 = 0;
                if (SUCCEEDED(buffer_->Lock(writeOffset_, span, &p1, &n1, &p2, &n2, 0))) {
                    std::memset(p1, 0, n1);
                    if (p2)
                        std::memset(p2, 0, n2);
                    buffer_->Unlock(p1, n1, p2, n2);
                }
            }
            break;
        }
        if (head_->size >= span) {
            delay = durationMs(head_->size);
            break;
        }
        uint32_t size = head_->size;
        writeBlock(head_);
        if (waiting_ > 0)
            --waiting_;
        written += size;
        span -= size;
        delay = durationMs(written);
        if (stopping_)
            break;
    }
    arm(delay);
    ReleaseSemaphore(semaphore_, 1, nullptr);
    --ticking_;
}

void DsOutput::stop(int32_t value)
{
    stopping_ = true;
    if (started_) {
        buffer_->GetVolume(&savedVolume_);
        LONG volume = savedVolume_;
        LONG step = 1000;
        do {
            volume -= step;
            buffer_->SetVolume(volume);
            step *= 2;
        } while (volume > DSBVOLUME_MIN);
        buffer_->Stop();
        buffer_->SetVolume(savedVolume_);
        buffer_->SetCurrentPosition(0);
    }
    if (value == 1) {
        buffer_->Stop();
        DWORD cursor = 0, writeCursor = 0;
        buffer_->GetCurrentPosition(&cursor, &writeCursor);
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (SUCCEEDED(buffer_->Lock(cursor, rate_, &p1, &n1, &p2, &n2, 0))) {
            std::memset(p1, 0, n1);
            if (p2)
                std::memset(p2, 0, n2);
            buffer_->Unlock(p1, n1, p2, n2);
        }
        buffer_->Play(0, 0, DSBPLAY_LOOPING);
        Sleep(50);
        buffer_->Stop();
        buffer_->SetCurrentPosition(0);
    }
    status_ &= ~kStatusPlaying;
    playing_ = started_ = false;
    writeOffset_ = 0;
    takenIn_ = queued_ = played_ = 0;
    lastCursorFrame_ = retireLastFrame_ = 0;
    wrapTotal_ = 0;
    freeBlocks();
    index_.freeAll();
    actions_.freeAll();
}

void DsOutput::retireIndex()
{
    DWORD cursor = 0, writeCursor = 0;
    buffer_->GetCurrentPosition(&cursor, &writeCursor);
    uint32_t frame = cursor / 4;
    if (frame < retireLastFrame_)
        wrapTotal_ += 2 * rate_;
    retireLastFrame_ = frame;
    uint64_t position = frame + wrapTotal_;
    while (const MarkerNode* n = index_.front()) {
        if (n->position > position)
            break;
        lastIndex_ = n->value;
        index_.popFront();
    }
}

int32_t DsOutput::query(AudioStatus* status)
{
    // Without an open output there are no buffers to ask.
    if (open_) {
        WaitForSingleObject(semaphore_, INFINITE);
        retireIndex();
    }
    if (status) {
        status->word[0] = status_;
        status->word[2] = static_cast<uint32_t>(lastIndex_);
    }
    if (open_)
        ReleaseSemaphore(semaphore_, 1, nullptr);
    return 1;
}

int32_t DsOutput::close(int32_t owner)
{
    if (!open_)
        return kAudioNotOpen;
    if (owner != owner_)
        return kAudioWrongOwner;
    WaitForSingleObject(semaphore_, INFINITE);
    if (UINT e = event_.exchange(0))
        timeKillEvent(e);
    stop(lastStop_);
    ReleaseSemaphore(semaphore_, 1, nullptr);
    open_ = false;
    // A tick already running finds stopping set and arms nothing; wait for it to leave
    // before the buffers go.
    for (int i = 0; i < 10 && event_ != 0; ++i)
        Sleep(5);
    while (ticking_ != 0)
        Sleep(1);
    WaitForSingleObject(semaphore_, INFINITE);
    timeEndPeriod(period_);
    releaseAll();
    ReleaseSemaphore(semaphore_, 1, nullptr);
    CloseHandle(semaphore_);
    semaphore_ = nullptr;
    owner_ = 0;
    return kAudioOk;
}

void DsOutput::enumerate(AudioDeviceList* list)
{
    if (!list)
        return;
    list->count = 0;
    if (!loader_.load()) {
        list->count = kAudioNoDirectSound;
        return;
    }
    DirectSoundEnumerateFn enumerate = loader_.enumerate();
    DirectSoundCreateFn create = loader_.create();
    if (!enumerate) {
        list->count = kAudioNoDirectSoundEntry;
        loader_.unload();
        return;
    }
    auto* listing = new (std::nothrow) Listing{create, {}, 0};
    if (listing) {
        if (create)
            enumerate(listEntry, listing);
        for (int i = 0; i < listing->recorded; ++i) {
            std::memcpy(list->names[i], listing->list.names[i], kDeviceNameBytes);
            list->flags[i] = listing->list.flags[i];
        }
        list->count = listing->recorded;
        delete listing;
    }
    loader_.unload();
}

}  // namespace audioout
