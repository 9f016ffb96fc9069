#include "capture_port.h"

namespace livescan::service {

// The hook runs under the guard, so that Clear() returns only once no hook
// runs any more and the port may free what the hook refers to.
void Cancellation::Cancel() {
    std::lock_guard<std::mutex> hold(guard_);
    if (cancelled_) return;
    cancelled_ = true;
    if (hook_) hook_();
}

bool Cancellation::Cancelled() const {
    std::lock_guard<std::mutex> hold(guard_);
    return cancelled_;
}

void Cancellation::SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(guard_);
    hook_ = std::move(hook);
    if (cancelled_ && hook_) hook_();
}

void Cancellation::Clear() {
    std::lock_guard<std::mutex> hold(guard_);
    hook_ = nullptr;
}

}  // namespace livescan::service
