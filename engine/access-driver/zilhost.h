// What the driver needs of the platform it runs in: its own folder, the engine library,
// safe access to the caller's memory, a warning message box and a pause.
#pragma once

#include "zilengine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestzil {

class DriverHost {
public:
    virtual ~DriverHost() = default;

    // The folder of the driver library, with its trailing backslash.
    virtual std::u16string driverFolder() = 0;

    // Loads the engine library at path and binds every export; false, with nothing
    // held, when the library or an export is missing.
    virtual bool bindEngine(const std::u16string& path, EngineApi& api) = 0;
    virtual void unbindEngine() = 0;

    // Copies n bytes from or to the caller's memory: false when a pointer is null or the
    // caller's side faults (the copy may then be partial). The caller's pointers are
    // never touched in any other way.
    virtual bool readCaller(void* to, const void* callerFrom, size_t n) = 0;
    virtual bool writeCaller(void* callerTo, const void* from, size_t n) = 0;

    virtual void showWarning(std::u16string_view text, std::u16string_view title) = 0;

    // Waits while the engine finishes what it was asked to say.
    virtual void pause(uint32_t milliseconds) = 0;
};

// The host over the engine's platform layer: the driver's folder from its own module,
// the engine loaded by full path, caller memory copied under the engine's fault guard
// (which catches faults on Windows and refuses null pointers everywhere).
class PlatformHost : public DriverHost {
public:
    std::u16string driverFolder() override;
    bool bindEngine(const std::u16string& path, EngineApi& api) override;
    void unbindEngine() override;
    bool readCaller(void* to, const void* callerFrom, size_t n) override;
    bool writeCaller(void* callerTo, const void* from, size_t n) override;
    void showWarning(std::u16string_view text, std::u16string_view title) override;
    void pause(uint32_t milliseconds) override;

private:
    EngineLibrary engine_;
};

}  // namespace kestzil
