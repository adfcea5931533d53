// The emulator's diagnostics: klog (information), kwarn (warning) and kpanic (fatal), with
// printf-style variants. Every text is written under one recursive mutex, to the log file
// when one is open and then to the host's standard error.
//
// kpanic reports a broken invariant. On a thread inside a KPanicScope (a guest thread, the
// thread that runs the emulator) it throws KPanicUnwind, which the scope's owner catches:
// the emulated system then ends and the host process goes on. Elsewhere the host process
// ends with status 1, unless the emulator runs embedded (baseHooks.systemPanic), where
// the thread stops for good instead while the system ends around it.
#pragma once

#include "base/bstring.h"

#include <cstdio>

void klog(const char* text);
void klog(const BString& text);
void kwarn(const char* text);
void kwarn(const BString& text);
void klog_nonewline(const char* text);
void klog_nonewline(const BString& text);
// Fatal error with the text unchanged (no line end added).
[[noreturn]] void kpanic(const char* text);
[[noreturn]] void kpanic(const BString& text);

void klog_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kwarn_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void klog_nonewline_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void kpanic_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What a fatal error throws inside a KPanicScope; its text has been logged already.
struct KPanicUnwind {};

// Marks the calling thread, while the object lives, as one whose owner catches KPanicUnwind
// and ends the emulated system. Scopes nest.
class KPanicScope {
public:
    KPanicScope();
    ~KPanicScope();
    KPanicScope(const KPanicScope&) = delete;
    KPanicScope& operator=(const KPanicScope&) = delete;
    // Whether the calling thread is inside a scope.
    static bool active();
};

// Writes the text to the log file (when open) and to the stream, then flushes the stream.
void internal_log(const BString& text, FILE* stream);
// Writes the text to the log file and stderr and flushes them; then throws KPanicUnwind
// inside a scope (unless an exception is already unwinding the thread), or stops the
// thread when the embedded emulator's hook says so, or ends the process with the log mutex
// held, so that no other thread can log any more.
[[noreturn]] void internal_kpanic(const BString& text);

// A broken internal invariant: a fatal error with the function, the source file, the line
// and the expression.
[[noreturn]] void internal_assert_failed(const char* function, const char* file, int line,
                                         const char* expression);

#define BASSERT(condition, expression)                                                             \
    do {                                                                                           \
        if (!(condition))                                                                          \
            internal_assert_failed(__func__, __FILE__, __LINE__, expression);                      \
    } while (0)
