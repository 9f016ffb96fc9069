// The bounds that keep one client, or one process, from holding the proxy
// service: how many connections a process may hold, and how long the
// service waits for a client. The pipe end (pipe_server_win32.cpp) applies
// them; they are kept apart from it so that they can be tested natively.
//
// A well-behaved client (the library) opens its device in the first request
// it writes after connecting, writes each request in one write and reads
// each reply at once: the bounds below are thousands of times what such a
// client needs on a local pipe, so they only ever end connections that
// stalled or never meant to use a device.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace livescan::proxy_service {

struct ServiceLimits {
    // Pipe instances, all made when the service starts and never more: a
    // few host programs with a connection or two each use far fewer, and
    // with at most `perProcess` of them to one process the rest stay free
    // for the others.
    int instances = 16;
    // Threads that carry requests to the devices. A device command holds its
    // thread for as long as the device takes; the pipe itself is served on
    // one thread of its own that never waits for a device.
    int workers = 4;
    // Connections one client process may hold at once. The library holds
    // one per device it uses, and a second for a moment while it reopens a
    // link before the service has seen the old connection end.
    int perProcess = 4;
    // A connection that holds no device must open one within this time
    // after connecting (or after closing its device); time that its
    // requests spend with a device does not count.
    std::uint32_t openWithinMs = 5000;
    // Once the first bytes of a request have arrived the rest must follow
    // within this time, and a reply must be taken by the client within it.
    std::uint32_t requestWithinMs = 5000;
};

// The connections each client process holds.
class ProcessQuota {
public:
    explicit ProcessQuota(int perProcess) : perProcess_(perProcess) {}
    // Counts a new connection of `process`; false, counting nothing, when
    // it holds the most it may already.
    bool Admit(std::uint32_t process);
    void Release(std::uint32_t process);
    int Held(std::uint32_t process) const;
    int PerProcess() const { return perProcess_; }

private:
    int perProcess_;
    std::map<std::uint32_t, int> held_;
};

// When the service stops waiting for one connection. Times are milliseconds
// of a monotonic clock; the calls follow the connection's life: Connected,
// then for each request PartlyArrived (when it came in pieces), Working,
// Worked, Replied.
class ConnectionClock {
public:
    enum class Why { None, NoDevice, PartialRequest, UnreadReply };

    ConnectionClock() = default;
    explicit ConnectionClock(const ServiceLimits& limits)
        : openWithinMs_(limits.openWithinMs), requestWithinMs_(limits.requestWithinMs) {}

    void Connected(std::uint64_t now);
    // Bytes of a request that is not yet whole are held (the first call of
    // a request starts its bound).
    void PartlyArrived(std::uint64_t now);
    // A whole request has gone to the device side: nothing is waited for
    // from the client until it is answered.
    void Working(std::uint64_t now);
    // The request has been handled; its reply is being written.
    // `holdsDevice` is whether the connection holds a device now.
    void Worked(std::uint64_t now, bool holdsDevice);
    // The reply has been taken by the pipe.
    void Replied();

    // The time at which the connection is dropped, and why; none while a
    // request is with the device side or when nothing is waited for.
    std::optional<std::uint64_t> DropAt(Why& why) const;

private:
    std::uint32_t openWithinMs_ = 5000;
    std::uint32_t requestWithinMs_ = 5000;
    bool holdsDevice_ = false;
    std::uint64_t deviceDue_ = 0;
    bool working_ = false;
    std::uint64_t workingSince_ = 0;
    std::optional<std::uint64_t> requestSince_;
    std::optional<std::uint64_t> replySince_;
};

// A drop's reason as the service's log gives it.
std::string DropReason(ConnectionClock::Why why, const ServiceLimits& limits);

}  // namespace livescan::proxy_service
