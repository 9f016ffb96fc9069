#include "capture/process_session.h"

#include <atomic>
#include <chrono>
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

    bool Enter(int& place) {
        // Counted before the test, and unload closes before it counts: either
        // unload sees this call, or this call sees the session closed.
        callsInFlight_.fetch_add(1);
        place = Record(Os().ThisThread());
        const bool entered = !closed_.load();
        if (!entered) {
            Leave(place);
            return false;
        }
        // From the first call on, the library's code stays in the process:
        // a host that frees the library while a call of another thread is
        // inside, or a session is open, would otherwise take the code away
        // under it.
        if (!kept_.exchange(true)) Os().KeepLoaded();
        return true;
    }

    void Leave(int place) {
        if (place >= 0) calls_[place].store(kNoThread);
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
        if (callsInFlight_.load() != 0) ForgetEndedCalls();
        if (callsInFlight_.load() != 0) return false;
        Destroy();
        return true;
    }

    void Reset() {
        closed_.store(true);
        {
            std::unique_lock<std::mutex> hold(gateMutex_);
            while (callsInFlight_.load() != 0) {
                drained_.wait_for(hold, std::chrono::milliseconds(10));
                ForgetEndedCalls();
            }
        }
        Destroy();
        Build();
        kept_.store(false);
        closed_.store(false);
    }

private:
    // A call is recorded with its thread's mark, where there is room, so that
    // one whose thread ended inside it (killed, never to return) stops being
    // counted: unload and ResetProcessState do not wait for it. A call with
    // no room is counted only, as if its thread might yet return.
    static constexpr int kRecordedCalls = 64;

    int Record(ThreadMark thread) {
        // With every place taken, the places of calls whose thread ended are
        // freed first: a host that kills its threads again and again leaves
        // no more than a place each until then.
        for (int round = 0; round < 2; ++round) {
            for (int place = 0; place < kRecordedCalls; ++place) {
                ThreadMark free = kNoThread;
                if (calls_[place].load() == kNoThread && calls_[place].compare_exchange_strong(free, thread)) {
                    return place;
                }
            }
            if (round == 0) ForgetEndedCalls();
        }
        return -1;
    }

    void ForgetEndedCalls() {
        Platform& os = Os();
        for (std::atomic<ThreadMark>& call : calls_) {
            ThreadMark thread = call.load();
            if (thread != kNoThread && os.ThreadEnded(thread) && call.compare_exchange_strong(thread, kNoThread)) {
                callsInFlight_.fetch_sub(1);
            }
        }
    }

    void Build() {
        new (storage_) CaptureContext();
        built_ = true;
    }

    void Destroy() {
        if (built_) Context().~CaptureContext();
        built_ = false;
    }

    std::atomic<int> callsInFlight_{0};
    std::atomic<ThreadMark> calls_[kRecordedCalls]{};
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

SessionCall::SessionCall() {
    entered_ = theSession.Enter(place_);
}

SessionCall::~SessionCall() {
    if (entered_) theSession.Leave(place_);
}

}  // namespace livescan
