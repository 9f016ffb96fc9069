// The thread that tells of interfaces arriving and leaving. It takes the
// system's device watch (Platform::OpenDeviceWatch) and calls back with each
// of its events, in order, one at a time, on a thread of its own: the only
// thread the library starts besides the extended interface's stream thread.
//
// The first events are the interfaces present when it starts (Present, one
// each, then Listed), then each arrival and removal. When the system's watch
// breaks, the watcher reports every interface it had reported as Removed,
// waits kWatcherRestartMs and opens a new one, whose Present events and
// Listed give the present set anew.
//
// Stopping, from any thread, returns within the time it is given: the
// watch's wait ends at once (within a few tens of milliseconds on a system
// without stop signals); a callback that is running is waited for until that
// time is up. Stopping from inside the callback (on the watcher's own
// thread) returns at once. Either way no callback begins after Stop has
// returned; one that was running when it returned false is the last, and
// the thread ends and frees the watch by itself when that callback returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace livescan {

constexpr std::uint32_t kWatcherStopMs = 100;
constexpr std::uint32_t kWatcherRestartMs = 1000;
// On a system without stop signals the watcher's waits are this long, so
// that Stop ends them within it.
constexpr std::uint32_t kWatcherSliceMs = 50;

class DeviceWatcher {
public:
    using Callback = std::function<void(const DeviceEvent& event)>;

    DeviceWatcher();
    // Stop(kWatcherStopMs).
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // Opens the watch and starts the thread that calls `callback`. False,
    // with nothing started, when it is running already, or no watch or no
    // thread can be had.
    bool Start(Callback callback);
    // Ends the watch: waits at most `waitMs` for a running callback (none
    // from the watcher's own thread). True when the thread has ended; false
    // when a callback was still running (see above). True when not running.
    bool Stop(std::uint32_t waitMs = kWatcherStopMs);
    bool Running() const;

    struct State;

private:
    mutable std::mutex mutex_;  // `state_`, for Start and Stop on any thread
    std::shared_ptr<State> state_;
};

}  // namespace livescan
