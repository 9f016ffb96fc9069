// A reader does one device operation at a time. Its turn goes to the
// threads that ask for it in the order they asked (a preview stream takes it
// for each frame, so a beep or a finger question asked meanwhile comes
// between two frames); a thread that gives up waiting leaves its place.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "readers/deadline.h"

namespace livescan::readers {

class DeviceTurn {
public:
    // Waits for the turn until `deadline` or `stop` (may be null).
    WaitEnd Take(const Deadline& deadline, const OperationStop* stop);
    void Give();
    // Another thread waits for the turn.
    bool Wanted() const;

private:
    void Advance();  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;     // the ticket the next thread to ask takes
    std::uint64_t serving_ = 0;  // the ticket whose turn it is
    bool held_ = false;
    std::set<std::uint64_t> abandoned_;
};

// Holds the turn from a successful Take to the end of its scope.
class TurnHold {
public:
    TurnHold(DeviceTurn& turn, const Deadline& deadline, const OperationStop* stop)
        : turn_(turn), end_(turn.Take(deadline, stop)) {}
    ~TurnHold() {
        if (end_ == WaitEnd::Ready) turn_.Give();
    }
    TurnHold(const TurnHold&) = delete;
    TurnHold& operator=(const TurnHold&) = delete;
    WaitEnd End() const { return end_; }

private:
    DeviceTurn& turn_;
    const WaitEnd end_;
};

}  // namespace livescan::readers
