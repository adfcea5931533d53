#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qen::platform {

namespace {

std::mutex sinkMutex;
std::function<void(const std::string&)> customSink;

void defaultSink(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
#ifdef _WIN32
    OutputDebugStringA((line + "\n").c_str());
#endif
}

}  // namespace

void logLine(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    const std::string line(buffer);
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (customSink)
        customSink(line);
    else
        defaultSink(line);
}

void setLogSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    customSink = std::move(sink);
}

}  // namespace qen::platform
