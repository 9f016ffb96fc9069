#include "readers/deadline.h"

#include <algorithm>
#include <chrono>

#include "platform/platform.h"

namespace livescan::readers {

namespace {

// A waiting thread looks at the stop and the clock this often.
constexpr std::uint32_t kSliceMs = 5;
// How far real time may run ahead of the platform's clock during one wait
// before the clock is taken to be one that moves only when waited on.
constexpr std::int64_t kClockLagMs = 50;

}  // namespace

Deadline::Deadline(std::uint32_t ms) : start_(Os().TickCount()), ms_(std::min(ms, kLongestWaitMs)) {
}

std::uint32_t Deadline::LeftMs() const {
    const std::uint32_t elapsed = Os().TickCount() - start_;
    return elapsed >= ms_ ? 0 : ms_ - elapsed;
}

WaitEnd WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                const std::function<bool()>& ready, const Deadline& deadline, const OperationStop* stop) {
    Platform& os = Os();
    const auto realStart = std::chrono::steady_clock::now();
    const std::uint32_t tickStart = os.TickCount();
    for (;;) {
        if (ready()) return WaitEnd::Ready;
        if (stop != nullptr && stop->Raised()) return WaitEnd::Stopped;
        const std::uint32_t left = deadline.LeftMs();
        if (left == 0) return WaitEnd::TimedOut;
        changed.wait_for(lock, std::chrono::milliseconds(std::min(left, kSliceMs)));
        const std::int64_t real =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart).count();
        const std::int64_t ticked = static_cast<std::uint32_t>(os.TickCount() - tickStart);
        // The sleep moves such a clock; a real one it only delays a little.
        const std::int64_t behind = real - ticked;
        if (behind > kClockLagMs) {
            lock.unlock();
            os.SleepMs(static_cast<std::uint32_t>(behind));
            lock.lock();
        }
    }
}

bool PauseFor(std::uint32_t ms, const OperationStop* stop) {
    Platform& os = Os();
    const std::uint32_t start = os.TickCount();
    for (;;) {
        if (stop != nullptr && stop->Raised()) return false;
        const std::uint32_t elapsed = os.TickCount() - start;
        if (elapsed >= ms) return true;
        os.SleepMs(std::min(ms - elapsed, kSliceMs));
    }
}

}  // namespace livescan::readers
