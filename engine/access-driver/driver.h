// ZilDriver: the library-wide state of KESTZIL behind its Synd* exports: the driver
// folder, the engine binding, the list of synthesisers and their handles, and the
// configuration dialog's language. The Windows library forwards each export to one
// method here; the tests drive it the same way over a fake engine.
#pragma once

#include "synthesiser.h"
#include "zilhost.h"

#include <memory>
#include <vector>

namespace kestzil {

class ZilDriver {
public:
    explicit ZilDriver(DriverHost& host) : host_(host) {}
    ~ZilDriver() { closeDown(); }
    ZilDriver(const ZilDriver&) = delete;
    ZilDriver& operator=(const ZilDriver&) = delete;

    // SyndInitialise: 0 after binding the engine and creating the synthesiser (or
    // failing to), otherwise the number of synthesisers that exist.
    uint32_t initialise();
    // SyndCloseDown: every synthesiser closed and freed, the engine unbound; 1.
    uint32_t closeDown();
    // SyndControl.
    uint32_t control(uint32_t code);

    uint32_t querySynth(uint32_t handle, ZilSynthDescription* out, int32_t language);
    uint32_t queryParam(uint32_t handle, uint32_t row, ZilParamDesc* out);
    uint32_t queryParamDesc(uint32_t handle, uint32_t row, int32_t language, char16_t* dst,
                            int32_t* length);
    uint32_t queryParamValue(uint32_t handle, uint32_t row, uint32_t choice, uint32_t* out);
    uint32_t queryParamChoice(uint32_t handle, uint32_t row, uint32_t choice, int32_t language,
                              char16_t* dst, int32_t* length);
    uint32_t getLangId(uint32_t handle, uint32_t index, int32_t* out);
    uint32_t getVoice(uint32_t handle, uint32_t voice, int32_t* values);
    uint32_t getCharSet(uint32_t handle, uint32_t kind, void* buffer, int32_t* count,
                        int32_t language);
    uint32_t openSynth(uint32_t handle);
    uint32_t closeSynth(uint32_t handle);
    uint32_t append(uint32_t handle, const char16_t* text, uint32_t length, int32_t index,
                    const int32_t* values, uint32_t flags);
    uint32_t speak(uint32_t handle, int32_t index);
    uint32_t mute(uint32_t handle);
    uint32_t index(uint32_t handle, int32_t* index, int32_t* speaking);

    uint32_t synthesiserCount() const { return count_; }
    bool engineBound() const { return bound_; }
    // The synthesiser of a handle; null for a bad handle.
    ZilSynthesiser* synthesiser(uint32_t handle) const;

private:
    void createSynthesiser();

    DriverHost& host_;
    std::u16string folder_;
    EngineApi engine_;
    bool bound_ = false;
    // Newest first; handles are 1-based positions in handles_, rebuilt at every creation.
    std::vector<std::unique_ptr<ZilSynthesiser>> list_;
    std::vector<ZilSynthesiser*> handles_;
    uint32_t count_ = 0;
    uint32_t uiLanguage_ = 0;
};

}  // namespace kestzil
