#include "capture/process_session.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace livescan {

namespace {

// The context and the gate in front of it. The context lives in raw storage
// so that it can be destroyed and built again in place by
// ResetProcessState; the library itself builds it once at load and destroys
// it once at unload.
class ProcessSession {
public:
    ProcessSession() {
        Os();  // built first, so that it outlives the context at unload
        Build();
    }
    ~ProcessSession() { Unload(); }

    CaptureContext& Context() { return *std::launder(reinterpret_cast<CaptureContext*>(storage_)); }

    bool Enter() {
        // Counted before the test, and unload closes before it counts: either
        // unload sees this call, or this call sees the session closed.
        callsInFlight_.fetch_add(1);
        const bool entered = !closed_.load();
        if (!entered) {
            Leave();
            return false;
        }
        // From the first call on, the library's code stays in the process:
        // a host that frees the library while a call of another thread is
        // inside, or a session is open, would otherwise take the code away
        // under it.
        if (!kept_.exchange(true)) Os().KeepLoaded();
        return true;
    }

    void Leave() {
        if (callsInFlight_.fetch_sub(1) == 1 && closed_.load()) {
            std::lock_guard<std::mutex> hold(gateMutex_);
            drained_.notify_all();
        }
    }

    // Once the library has been used it is unloaded only with the process,
    // whose other threads the system has stopped by then, wherever they
    // were: a call still inside never returns, and nothing waits for it.
    // The session it holds is left to the system, not torn down under it.
    bool Unload() {
        closed_.store(true);
        if (callsInFlight_.load() != 0) return false;
        Destroy();
        return true;
    }

    void Reset() {
        closed_.store(true);
        {
            std::unique_lock<std::mutex> hold(gateMutex_);
            drained_.wait(hold, [this] { return callsInFlight_.load() == 0; });
        }
        Destroy();
        Build();
        kept_.store(false);
        closed_.store(false);
    }

private:
    void Build() {
        new (storage_) CaptureContext();
        built_ = true;
    }

    void Destroy() {
        if (built_) Context().~CaptureContext();
        built_ = false;
    }

    std::atomic<int> callsInFlight_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> kept_{false};
    std::mutex gateMutex_;
    std::condition_variable drained_;
    alignas(CaptureContext) unsigned char storage_[sizeof(CaptureContext)];
    bool built_ = false;
};

ProcessSession theSession;

}  // namespace

CaptureContext& TheContext() {
    return theSession.Context();
}

bool UnloadProcessState() {
    return theSession.Unload();
}

void ResetProcessState() {
    theSession.Reset();
}

SessionCall::SessionCall() : entered_(theSession.Enter()) {
}

SessionCall::~SessionCall() {
    if (entered_) theSession.Leave();
}

}  // namespace livescan
