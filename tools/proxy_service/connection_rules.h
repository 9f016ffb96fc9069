// The bounds that keep one client, one process or one user from holding the
// proxy service: how many connections each may hold, which connection makes
// room for a new one, and how long the service waits for a client. The pipe end (pipe_server_win32.cpp) applies
// them; they are kept apart from it so that they can be tested natively.
//
// A well-behaved client (the library) opens its device in the first request
// it writes after connecting, writes each request in one write and reads
// each reply at once: the bounds below are thousands of times what such a
// client needs on a local pipe, so they only ever end connections that
// stalled or never meant to use a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace livescan::proxy_service {

struct ServiceLimits {
    // Pipe instances, all made when the service starts and never more. One
    // of them is always kept listening: a client that finds every instance
    // connected cannot even be seen, so the connection that takes the last
    // one evicts another (see Admit).
    int instances = 16;
    // Connections one client process may hold at once. The library holds
    // one per device it uses, and a second for a moment while it reopens a
    // link before the service has seen the old connection end.
    int perProcess = 4;
    // Connections one user (the client process's token user) may hold at
    // once, over all its processes: however many it starts, the others keep
    // the rest.
    int perUser = 8;
    // A connection that has waited this long for its next request may be
    // evicted to make room for another (never one that is in the middle of
    // a request, or whose device is at work).
    std::uint32_t evictIdleMs = 5000;
    // A connection that holds no device must open one within this time
    // after connecting (or after closing its device); time that its
    // requests spend with a device does not count.
    std::uint32_t openWithinMs = 5000;
    // Once the first bytes of a request have arrived the rest must follow
    // within this time, and a reply must be taken by the client within it.
    std::uint32_t requestWithinMs = 5000;
};

// A connection that holds an instance, as the admission of a new one sees it.
struct HeldConnection {
    std::uint64_t id = 0;
    std::uint32_t process = 0;
    std::string user;             // the token user's SID; empty when it cannot be told (all such share one share)
    bool busy = false;            // a request of it is arriving, with a device, or being answered
    std::uint64_t idleSince = 0;  // when it last had a request answered, or connected
};

// What becomes of a new connection.
struct Admission {
    bool admitted = false;
    // A connection to evict to make room (admitted only): the longest idle.
    std::optional<std::uint64_t> evict;
    // Why it was refused, or why the evicted one had to go, as the log says it.
    std::string why;
};

// Decides on a connection of `process` run by `user`, arriving at `now`
// while `held` hold the other instances. In order:
//  - a process at its share is refused;
//  - a user at its share evicts the connection of its own idle longest
//    (at least evictIdleMs), and is refused when none of its is idle;
//  - a connection that took the last free instance evicts the connection
//    idle longest, whosever it is, and is refused when none is idle, so
//    that one instance is always listening.
// An eviction for the user's share also frees an instance: one eviction at
// most. Pure: the pipe end (pipe_server_win32.cpp) applies the decision.
Admission Admit(const std::vector<HeldConnection>& held, std::uint32_t process, const std::string& user,
                std::uint64_t now, const ServiceLimits& limits);

// How the log names a client: "process 123 (user S-1-5-21-...)".
std::string ClientName(std::uint32_t process, const std::string& user);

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
