// The emulator's diagnostics: klog (information), kwarn (warning) and kpanic (fatal), with
// printf-style variants. Every text is written under one recursive mutex, to the log file
// when one is open and then to the host's standard error. kpanic ends the whole host process with
// status 1.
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

// Writes the text to the log file (when open) and to the stream, then flushes the stream.
void internal_log(const BString& text, FILE* stream);
// Writes the text to the log file and stderr, flushes them and ends the process; the log
// mutex stays held, so no other thread can log any more.
[[noreturn]] void internal_kpanic(const BString& text);

// A broken internal invariant: ends the process with the function, the source file, the
// line and the expression.
[[noreturn]] void internal_assert_failed(const char* function, const char* file, int line,
                                         const char* expression);

#define BASSERT(condition, expression)                                                             \
    do {                                                                                           \
        if (!(condition))                                                                          \
            internal_assert_failed(__func__, __FILE__, __LINE__, expression);                      \
    } while (0)
