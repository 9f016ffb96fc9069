#include "device/operation_bound.h"

namespace livescan {

namespace {

struct ThreadBound {
    bool active = false;
    bool timed = false;
    std::uint32_t endTick = 0;
    OperationStop* stop = nullptr;
};

thread_local ThreadBound bound;

}  // namespace

void OperationStop::Raise() {
    std::vector<OsHandle> stops;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        raised_.store(true);
        stops = watched_;
    }
    for (OsHandle stop : stops) Os().RaiseStop(stop);
}

void OperationStop::Watch(OsHandle linkStop) {
    if (linkStop == kInvalidHandle) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        bool known = false;
        for (OsHandle watched : watched_) known = known || watched == linkStop;
        if (!known) watched_.push_back(linkStop);
        if (!raised_.load()) return;
    }
    Os().RaiseStop(linkStop);
}

void OperationStop::Rearm() {
    std::lock_guard<std::mutex> hold(mutex_);
    watched_.clear();
    raised_.store(false);
}

BoundedOperation::BoundedOperation(std::optional<std::uint32_t> endTick, OperationStop* stop)
    : saved_{bound.active, bound.timed, bound.endTick, bound.stop} {
    bound.active = true;
    bound.timed = endTick.has_value();
    bound.endTick = endTick.value_or(0);
    bound.stop = stop;
}

BoundedOperation::~BoundedOperation() {
    bound.active = saved_.active;
    bound.timed = saved_.timed;
    bound.endTick = saved_.endTick;
    bound.stop = saved_.stop;
}

std::uint32_t BoundedWait(std::uint32_t limitMs, OsHandle linkStop) {
    if (!bound.active) return limitMs;
    if (bound.stop != nullptr) bound.stop->Watch(linkStop);
    if (!bound.timed) return limitMs;
    // The tick count wraps: the time left is the signed distance to the end.
    const auto left = static_cast<std::int32_t>(bound.endTick - Os().TickCount());
    if (left <= 0) return 0;
    const auto leftMs = static_cast<std::uint32_t>(left);
    return leftMs < limitMs ? leftMs : limitMs;
}

bool OperationOver() {
    if (!bound.active) return false;
    if (bound.stop != nullptr && bound.stop->Raised()) return true;
    return bound.timed && static_cast<std::int32_t>(bound.endTick - Os().TickCount()) <= 0;
}

}  // namespace livescan
