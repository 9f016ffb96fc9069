#include "device/device_watcher.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_cancel.h"
#include "platform/watch_book.h"

namespace livescan {

// What the watcher's thread and its owner share; the thread holds it to
// its end, so that an owner that stopped waiting can go.
struct DeviceWatcher::State {
    Callback callback;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool stopping = false;
    OsHandle stop = kInvalidHandle;  // closed by the thread as it ends, under `mutex`
    void* watch = nullptr;
    std::thread::id thread;
    std::mutex runnerGuard;  // who joins or lets go of `runner`
    std::thread runner;

    bool Stopping() {
        std::lock_guard<std::mutex> hold(mutex);
        return stopping;
    }
};

namespace {

using State = DeviceWatcher::State;

// Waits `ms` on the platform's clock, in slices, unless the watcher is
// stopped first; false when it was.
bool Pause(State& s, std::uint32_t ms) {
    for (std::uint32_t waited = 0; waited < ms; waited += kWatcherSliceMs) {
        if (s.Stopping()) return false;
        Os().SleepMs(kWatcherSliceMs);
    }
    return !s.Stopping();
}

// Keeps what has been reported, so that a broken watch's interfaces can be
// reported removed.
void Track(std::vector<InterfaceEntry>& reported, const DeviceEvent& event) {
    if (event.change == DeviceChange::Present || event.change == DeviceChange::Arrived) {
        reported.push_back(event.entry);
        return;
    }
    if (event.change != DeviceChange::Removed) return;
    for (auto it = reported.begin(); it != reported.end(); ++it) {
        if (SameEntry(*it, event.entry)) {
            reported.erase(it);
            return;
        }
    }
}

void Run(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::vector<InterfaceEntry> reported;
    // Without a stop signal, waits are cut in slices and the flag is read
    // between them.
    const std::uint32_t wait = s.stop != kInvalidHandle ? kNoTimeLimit : kWatcherSliceMs;
    while (!s.Stopping()) {
        if (s.watch == nullptr) {
            if (!Pause(s, kWatcherRestartMs)) break;
            s.watch = Os().OpenDeviceWatch();
            continue;
        }
        DeviceEvent event;
        const IoStatus status = Os().NextDeviceEvent(s.watch, wait, s.stop, event);
        if (status == IoStatus::Done) {
            if (s.Stopping()) break;
            try {
                Track(reported, event);
                s.callback(event);
            } catch (const ThreadCancelled&) {
                throw;
            } catch (...) {
                // A callback that throws loses that event, not the watcher.
            }
            continue;
        }
        if (status == IoStatus::TimedOut || status == IoStatus::Cancelled) continue;
        // The watch broke: all it reported is gone as far as anyone can tell.
        Os().CloseDeviceWatch(s.watch);
        s.watch = nullptr;
        std::vector<InterfaceEntry> gone;
        gone.swap(reported);
        for (const InterfaceEntry& entry : gone) {
            if (s.Stopping()) break;
            DeviceEvent removed;
            removed.change = DeviceChange::Removed;
            removed.entry = entry;
            try {
                s.callback(removed);
            } catch (const ThreadCancelled&) {
                throw;
            } catch (...) {
                // As above.
            }
        }
    }
    if (s.watch != nullptr) Os().CloseDeviceWatch(s.watch);
    s.watch = nullptr;
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.stop != kInvalidHandle) Os().CloseHandle(s.stop);
    s.stop = kInvalidHandle;
    s.done = true;
    s.ended.notify_all();
}

}  // namespace

DeviceWatcher::DeviceWatcher() = default;

DeviceWatcher::~DeviceWatcher() {
    Stop(kWatcherStopMs);
}

bool DeviceWatcher::Running() const {
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        state = state_;
    }
    if (!state) return false;
    std::lock_guard<std::mutex> hold(state->mutex);
    return !state->done && !state->stopping;
}

bool DeviceWatcher::Start(Callback callback) {
    if (!callback) return false;
    // Held to the end: a first callback that stops the watcher finds it
    // started.
    std::lock_guard<std::mutex> hold(mutex_);
    if (state_) {
        std::lock_guard<std::mutex> stateHold(state_->mutex);
        if (!state_->done && !state_->stopping) return false;
    }
    std::shared_ptr<State> state;
    try {
        state = std::make_shared<State>();
        state->callback = std::move(callback);
    } catch (const std::bad_alloc&) {
        return false;
    }
    state->watch = Os().OpenDeviceWatch();
    if (state->watch == nullptr) return false;
    state->stop = Os().NewStopSignal();
    try {
        std::lock_guard<std::mutex> runnerHold(state->runnerGuard);
        std::lock_guard<std::mutex> stateHold(state->mutex);
        state->runner = std::thread([state] { Run(state); });
        state->thread = state->runner.get_id();
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        Os().CloseDeviceWatch(state->watch);
        if (state->stop != kInvalidHandle) Os().CloseHandle(state->stop);
        return false;
    }
    // One stopped before, still ending, goes on by itself.
    if (state_) {
        std::lock_guard<std::mutex> runnerHold(state_->runnerGuard);
        if (state_->runner.joinable()) state_->runner.detach();
    }
    state_ = std::move(state);
    return true;
}

bool DeviceWatcher::Stop(std::uint32_t waitMs) {
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        state = state_;
    }
    if (!state) return true;
    std::unique_lock<std::mutex> lock(state->mutex);
    state->stopping = true;
    if (state->stop != kInvalidHandle) Os().RaiseStop(state->stop);
    state->ended.notify_all();
    const bool inside = state->thread == std::this_thread::get_id();
    // From inside the callback: the thread ends when it returns.
    const bool ended =
        !inside && state->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return state->done; });
    lock.unlock();
    {
        std::lock_guard<std::mutex> runnerHold(state->runnerGuard);
        if (state->runner.joinable()) {
            if (ended) {
                state->runner.join();
            } else {
                state->runner.detach();  // it ends, and frees what it holds, when its callback returns
            }
        }
    }
    // Kept while it may still be ending: a later Stop waits for it again.
    std::lock_guard<std::mutex> hold(mutex_);
    if (ended && state_ == state) state_.reset();
    return ended;
}

}  // namespace livescan
