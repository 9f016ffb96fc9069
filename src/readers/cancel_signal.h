// A cancel handle of the extended interface (LSX_Cancel): raised from any
// thread, it ends every call given it, those running and those to come,
// until it is reset.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "device/operation_bound.h"

namespace livescan::readers {

class CancelSignal {
public:
    void Raise();
    void Reset() { raised_.store(false); }
    bool Raised() const { return raised_.load(); }

    // A running operation given this handle: raised at once when the handle
    // is (also when it already is).
    void Attach(OperationStop* operation);
    void Detach(OperationStop* operation);

private:
    std::atomic<bool> raised_{false};
    std::mutex mutex_;
    std::vector<OperationStop*> running_;
};

}  // namespace livescan::readers
