#include "capture/process_session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace livescan {

namespace {

// As long as unload waits for a call holding the links (session.cpp): at
// process exit the system may have stopped a thread inside a call, which
// then never returns.
constexpr auto kUnloadCallWait = std::chrono::seconds(2);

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
        if (!entered) Leave();
        return entered;
    }

    void Leave() {
        if (callsInFlight_.fetch_sub(1) == 1 && closed_.load()) {
            std::lock_guard<std::mutex> hold(gateMutex_);
            drained_.notify_all();
        }
    }

    bool Unload() {
        // A call still inside after the wait belongs to a thread the system
        // stopped at process exit, or to one still running: either way the
        // session it holds is left to the system, not torn down under it.
        if (!Close(true)) return false;
        Destroy();
        return true;
    }

    void Reset() {
        Close(false);
        Destroy();
        Build();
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

    // Refuses new calls and waits for those inside to return: at most
    // kUnloadCallWait when `bounded`, else until they have. True when none is
    // left inside.
    bool Close(bool bounded) {
        closed_.store(true);
        std::unique_lock<std::mutex> hold(gateMutex_);
        const auto drained = [this] { return callsInFlight_.load() == 0; };
        if (!bounded) {
            drained_.wait(hold, drained);
            return true;
        }
        return drained_.wait_for(hold, kUnloadCallWait, drained);
    }

    std::atomic<int> callsInFlight_{0};
    std::atomic<bool> closed_{false};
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
