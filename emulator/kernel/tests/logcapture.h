// The log lines written while a kernel test runs: the log-file hook is replaced for the
// capture's life and restored afterwards.
#pragma once

#include "base/bstring.h"
#include "base/hooks.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture() : saved(baseHooks.writeLogFile)
    {
        std::lock_guard lock(mutex());
        lines().clear();
        baseHooks.writeLogFile = [](const BString& text, bool) {
            std::lock_guard guard(mutex());
            lines().emplace_back(text.c_str());
        };
    }
    ~LogCapture() { baseHooks.writeLogFile = saved; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines captured so far that contain text.
    std::vector<std::string> linesWith(const std::string& text)
    {
        std::lock_guard lock(mutex());
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> instance;
        return instance;
    }

    void (*saved)(const BString&, bool);
};
