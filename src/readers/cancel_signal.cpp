#include "readers/cancel_signal.h"

#include <algorithm>

namespace livescan::readers {

void CancelSignal::Raise() {
    std::lock_guard<std::mutex> hold(mutex_);
    raised_.store(true);
    for (OperationStop* operation : running_) operation->Raise();
}

void CancelSignal::Attach(OperationStop* operation) {
    std::lock_guard<std::mutex> hold(mutex_);
    running_.push_back(operation);
    if (raised_.load()) operation->Raise();
}

void CancelSignal::Detach(OperationStop* operation) {
    std::lock_guard<std::mutex> hold(mutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), operation), running_.end());
}

}  // namespace livescan::readers
