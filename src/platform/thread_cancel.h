// A host thread may be cancelled (pthread_cancel) while it is inside the
// library. glibc ends such a thread by unwinding its stack from the wait it
// was cancelled at with an exception of its own, abi::__forced_unwind: a
// catch-all that does not let it through aborts the process ("FATAL:
// exception not rethrown"). Every catch-all in the library rethrows it
// first:
//
//     } catch (const ThreadCancelled&) {
//         throw;
//     } catch (...) {
//
// It is the one exception that leaves the exports. What the thread holds
// half-made at the time (a link opened and not yet the session's, an
// exchange begun on a pipe) is undone on the way out by an UndoUnlessKept.
#pragma once

#include <cxxabi.h>

#include <utility>

#if !defined(_WIN32) && __has_include(<pthread.h>)
#include <pthread.h>
#define LIVESCAN_THREAD_CANCELLATION 1
#endif

namespace livescan {

using ThreadCancelled = abi::__forced_unwind;

// Runs `undo` when destroyed, unless Keep() was called first. The normal
// path keeps it and does its own cleaning up; the guard undoes only what an
// exception or a cancelled wait leaves behind, at a time when cancellation
// no longer acts.
template <typename Undo>
class UndoUnlessKept {
public:
    explicit UndoUnlessKept(Undo undo) : undo_(std::move(undo)) {}
    ~UndoUnlessKept() {
        if (!kept_) undo_();
    }
    UndoUnlessKept(const UndoUnlessKept&) = delete;
    UndoUnlessKept& operator=(const UndoUnlessKept&) = delete;
    void Keep() { kept_ = true; }

private:
    Undo undo_;
    bool kept_ = false;
};

// Holds a host's cancellation of the calling thread off for its scope, on
// systems that have one: for waits that must not end by it, such as a
// destructor's (a destructor cannot let the unwinding out, and the process
// would end) or a close that must not leave a descriptor half-closed. A
// cancellation asked for meanwhile acts at the thread's next cancellation
// point after the scope.
class CancellationHeldOff {
public:
#ifdef LIVESCAN_THREAD_CANCELLATION
    CancellationHeldOff() {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_);
    }
    ~CancellationHeldOff() {
        pthread_setcancelstate(previous_, &previous_);
    }
#else
    CancellationHeldOff() {
    }
#endif
    CancellationHeldOff(const CancellationHeldOff&) = delete;
    CancellationHeldOff& operator=(const CancellationHeldOff&) = delete;

#ifdef LIVESCAN_THREAD_CANCELLATION
private:
    int previous_ = 0;
#endif
};

}  // namespace livescan
