#include "base/log.h"

#include "base/hooks.h"

#include <cstdarg>
#include <cstring>
#include <exception>
#include <mutex>
#include <unistd.h>

namespace {

// Made once and never destroyed: threads may still log while static data is torn down.
std::recursive_mutex& logMutex()
{
    static std::recursive_mutex* mutex = new std::recursive_mutex();
    return *mutex;
}

// The stream of every non-fatal line: standard error, always. Standard output belongs to
// the guest (its standard output, or the protocol route's frames), and a log line there
// would be mixed into what a pipe or file after the emulator receives.
FILE* logStream()
{
    return stderr;
}

BString format(bool newline, const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return BString::copy(format);
    BString text(U32(n) + 1, 0);
    std::vsnprintf(text.str(), size_t(n) + 1, format, args);
    text.setLength(n);
    if (newline)
        text.append('\n');
    return text;
}

void logLine(const char* text, bool newline)
{
    BString line = BString::copy(text);
    if (newline)
        line.append('\n');
    internal_log(line, logStream());
}

}  // namespace

void internal_log(const BString& text, FILE* stream)
{
    std::lock_guard<std::recursive_mutex> lock(logMutex());
    if (baseHooks.writeLogFile)
        baseHooks.writeLogFile(text, false);
    std::fwrite(text.c_str(), 1, size_t(text.length()), stream);
    std::fflush(stream);
}

namespace {

thread_local U32 panicScopes = 0;

}  // namespace

KPanicScope::KPanicScope()
{
    ++panicScopes;
}

KPanicScope::~KPanicScope()
{
    --panicScopes;
}

bool KPanicScope::active()
{
    return panicScopes != 0;
}

void internal_kpanic(const BString& text)
{
    // A thread already unwinding (a destructor that met the error) cannot throw again.
    const bool unwinds = panicScopes != 0 && std::uncaught_exceptions() == 0;
    const bool hostSurvives = baseHooks.systemPanic && baseHooks.systemPanic(text.c_str());
    std::recursive_mutex& mutex = logMutex();
    mutex.lock();
    if (baseHooks.writeLogFile)
        baseHooks.writeLogFile(text, true);
    std::fflush(stdout);
    std::fwrite(text.c_str(), 1, size_t(text.length()), stderr);
    std::fflush(stderr);
    if (unwinds) {
        mutex.unlock();
        throw KPanicUnwind{};
    }
    if (hostSurvives) {
        // Nothing on this thread catches the unwind: it stops here for good, holding what
        // it holds, while the emulated system ends without it.
        mutex.unlock();
        for (;;)
            ::pause();
    }
    // The mutex stays held until the process ends: no other thread logs past this point.
    // The native layer shows the text and ends the process; without it, or should it
    // return, leave at once: exit() would run static destructors while other threads still
    // run and the log mutex is held.
    if (baseHooks.fatalExit)
        baseHooks.fatalExit(text.c_str());
    _exit(1);
}

void klog(const char* text)
{
    logLine(text, true);
}

void klog(const BString& text)
{
    logLine(text.c_str(), true);
}

void kwarn(const char* text)
{
    logLine(text, true);
}

void kwarn(const BString& text)
{
    logLine(text.c_str(), true);
}

void klog_nonewline(const char* text)
{
    logLine(text, false);
}

void klog_nonewline(const BString& text)
{
    logLine(text.c_str(), false);
}

void kpanic(const char* text)
{
    internal_kpanic(BString::copy(text));
}

void kpanic(const BString& text)
{
    internal_kpanic(text);
}

#define KLOG_FORMATTED(name, newline)                                                              \
    void name(const char* fmt, ...)                                                                \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, fmt);                                                                       \
        const BString text = format(newline, fmt, args);                                           \
        va_end(args);                                                                              \
        internal_log(text, logStream());                                                           \
    }
KLOG_FORMATTED(klog_fmt, true)
KLOG_FORMATTED(kwarn_fmt, true)
KLOG_FORMATTED(klog_nonewline_fmt, false)
#undef KLOG_FORMATTED

void kpanic_fmt(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const BString text = format(true, fmt, args);
    va_end(args);
    internal_kpanic(text);
}

void internal_assert_failed(const char* function, const char* file, int line,
                            const char* expression)
{
    const char* slash = std::strrchr(file, '/');
    kpanic_fmt("%s: %s line %d: assertion failed: %s", function, slash ? slash + 1 : file, line,
               expression);
}
