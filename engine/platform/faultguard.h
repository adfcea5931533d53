// Caller memory: the structured fault guard and the readable-memory test.
//
// The engine's exports read arrays and write results through pointers that their callers
// hand in. On Windows a bad pointer must not bring the host process down: the exports test
// caller arrays with isReadable before reading them, and run every access through caller
// pointers under the fault guard, which turns a memory fault inside it into a failure
// result. A vectored exception handler recognises a fault of a guarded thread and resumes
// that thread where the guard was entered, with its registers as they were there.
//
// Hosts without structured exceptions (the POSIX builds) cannot tell a bad pointer from a
// good one: there the test and the copies refuse null pointers only, and the guard runs its
// body plainly.
#pragma once

#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

namespace qen::platform {

// Whether all of [address, address + length) can be read now. Length 0 is readable at
// any address; a null address, a range past the end of the address space and a range
// touching a page that is free, reserved, inaccessible or a guard page are not.
bool isReadable(const void* address, size_t length);

// Whether this build catches memory faults (false where the guard runs its body plainly).
bool faultGuardCatches();

// Runs body(context) under the fault guard: true when it returned, false when a memory
// fault (access violation, in-page error, guard page, misalignment; also an illegal or
// privileged instruction) inside it was caught.
// A caught fault abandons the body's frames without unwinding them: a body must not hold
// a lock, a heap block or anything with a destructor while it touches caller memory. Guards
// nest; a fault is caught by the innermost guard of its own thread only.
bool runGuarded(void (*body)(void* context), void* context);

// runGuarded over any callable. An exception that the body throws leaves the guard and is
// thrown again from here (it never crosses the guard's own frame).
template <class Body> bool guarded(Body&& body)
{
    struct Call {
        std::remove_reference_t<Body>& body;
        std::exception_ptr thrown;
    };
    Call call{body, nullptr};
    const bool completed = runGuarded(
        [](void* context) noexcept {
            Call& c = *static_cast<Call*>(context);
            try {
                c.body();
            } catch (...) {
                c.thrown = std::current_exception();
            }
        },
        &call);
    if (call.thrown)
        std::rethrow_exception(call.thrown);
    return completed;
}

// Copies length bytes from or to caller memory under the guard: false when a pointer is
// null (with length above 0) or the copy faulted, the destination then holding any part of
// the bytes.
bool copyFromCaller(void* to, const void* callerFrom, size_t length);
bool copyToCaller(void* callerTo, const void* from, size_t length);

}  // namespace qen::platform
