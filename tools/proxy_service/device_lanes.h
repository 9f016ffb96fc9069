// The threads that carry requests to the devices: one lane per device, so
// that commands to one device run one at a time, in the order they came,
// and a device that stalls holds its own lane and nothing else. A lane is a
// thread of its own, started with its first request and ended once it has
// been idle for a while; the number of lanes is bounded, and a request that
// finds every lane busy and none to spare waits on the shared lane (key "").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace livescan::proxy_service {

class DeviceLanes {
public:
    struct Settings {
        std::size_t most = 32;         // lanes at once, the shared one included
        std::uint32_t idleMs = 10000;  // a lane idle this long ends
    };

    DeviceLanes() : DeviceLanes(Settings{}) {}
    explicit DeviceLanes(Settings settings);
    // Ends the lanes (as Stop(0)).
    ~DeviceLanes();
    DeviceLanes(const DeviceLanes&) = delete;
    DeviceLanes& operator=(const DeviceLanes&) = delete;

    // Runs `job` on the lane of `key` (the device, as its path in capitals;
    // "" for requests that reach no device), after every job given that
    // lane before it. False when no thread can be had for it, or the lanes
    // are stopped: the job is not run.
    bool Run(const std::string& key, std::function<void()> job);

    // Stops taking jobs, drops the jobs not begun, and waits up to
    // `graceMs` for the ones running. Returns how many are still running
    // after that; their threads finish them on their own.
    int Stop(std::uint32_t graceMs);

    // Lanes with a thread now.
    std::size_t Lanes() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace livescan::proxy_service
