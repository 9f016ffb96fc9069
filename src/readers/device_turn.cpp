#include "readers/device_turn.h"

namespace livescan::readers {

void DeviceTurn::Advance() {
    ++serving_;
    while (abandoned_.erase(serving_) != 0) ++serving_;
}

WaitEnd DeviceTurn::Take(const Deadline& deadline, const OperationStop* stop) {
    std::unique_lock<std::mutex> hold(mutex_);
    const std::uint64_t ticket = next_++;
    const WaitEnd end = WaitFor(
        hold, changed_, [&] { return !held_ && serving_ == ticket; }, deadline, stop);
    if (end == WaitEnd::Ready) {
        held_ = true;
        return end;
    }
    if (serving_ == ticket && !held_) {
        Advance();
        changed_.notify_all();
    } else {
        abandoned_.insert(ticket);
    }
    return end;
}

void DeviceTurn::Give() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        held_ = false;
        Advance();
    }
    changed_.notify_all();
}

bool DeviceTurn::Wanted() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return next_ - serving_ > (held_ ? 1u : 0u) + abandoned_.size();
}

}  // namespace livescan::readers
