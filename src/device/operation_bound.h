// What bounds the device operation the calling thread runs: a time by which
// its transfers must be over, and a stop that, raised from any thread, ends
// them at once.
//
// The extended interface runs each call that may wait as a bounded
// operation: every transfer its thread makes on any link (also the links a
// search opens on the way) waits no longer than the operation has left, and
// hands the link's stop signal to the operation's stop, so that a cancel, a
// Close or an unplug raised meanwhile ends the transfer in flight. A link
// whose stop was raised that way is spent: its owner opens it afresh before
// the next command. A thread that runs no bounded operation (every call of
// the fixed interface) sees every limit as it stands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace livescan {

// Ends an operation's transfers from any thread. One stop may serve one
// operation at a time; it may be raised before, during or after it.
class OperationStop {
public:
    OperationStop() = default;
    OperationStop(const OperationStop&) = delete;
    OperationStop& operator=(const OperationStop&) = delete;

    // Raises the stop signal of every link the operation has used, and of
    // those it uses from now on.
    void Raise();
    bool Raised() const { return raised_.load(); }
    // A link's stop signal the operation's transfer waits on; raised at once
    // when the stop already is.
    void Watch(OsHandle linkStop);
    // Forgets the links watched and lowers the stop, for the next operation.
    void Rearm();

private:
    std::atomic<bool> raised_{false};
    std::mutex mutex_;
    std::vector<OsHandle> watched_;
};

// Bounds the calling thread's transfers while it lives. `endTick` (on the
// platform's tick count; none: no time limit) and `stop` (may be null).
// Operations do not nest: an inner one takes the place of the outer one
// until it ends.
class BoundedOperation {
public:
    BoundedOperation(std::optional<std::uint32_t> endTick, OperationStop* stop);
    ~BoundedOperation();
    BoundedOperation(const BoundedOperation&) = delete;
    BoundedOperation& operator=(const BoundedOperation&) = delete;

private:
    struct Saved {
        bool active;
        bool timed;
        std::uint32_t endTick;
        OperationStop* stop;
    } saved_;
};

// How long a transfer whose own limit is `limitMs` may wait: that limit, or
// what the calling thread's operation has left when that is less (0 once its
// time has come). kNoTimeLimit stays kNoTimeLimit only without a time limit.
// `linkStop` (may be kInvalidHandle) is handed to the operation's stop.
std::uint32_t BoundedWait(std::uint32_t limitMs, OsHandle linkStop);

// True once the calling thread's operation is over: its time has come or its
// stop was raised. False outside an operation.
bool OperationOver();

}  // namespace livescan
