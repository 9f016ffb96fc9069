#include "connection_rules.h"

#include <functional>

namespace livescan::proxy_service {

namespace {

// The idle connection of `held` that has waited longest, among those `mine`
// accepts; none when no connection has been idle long enough.
std::optional<std::uint64_t> LongestIdle(const std::vector<HeldConnection>& held, std::uint64_t now,
                                         std::uint32_t idleMs, const std::function<bool(const HeldConnection&)>& mine) {
    const HeldConnection* longest = nullptr;
    for (const HeldConnection& c : held) {
        if (c.busy || !mine(c) || now < c.idleSince || now - c.idleSince < idleMs) continue;
        if (longest == nullptr || c.idleSince < longest->idleSince) longest = &c;
    }
    if (longest == nullptr) return std::nullopt;
    return longest->id;
}

std::string Seconds(std::uint32_t ms) {
    return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace

std::string ClientName(std::uint32_t process, const std::string& user) {
    return (process != 0 ? "process " + std::to_string(process) : std::string("an unknown process")) + " (" +
           (user.empty() ? std::string("an unknown user") : "user " + user) + ")";
}

Admission Admit(const std::vector<HeldConnection>& held, std::uint32_t process, const std::string& user,
                std::uint64_t now, const ServiceLimits& limits) {
    Admission result;
    int ofProcess = 0;
    int ofUser = 0;
    for (const HeldConnection& c : held) {
        ofProcess += c.process == process ? 1 : 0;
        ofUser += c.user == user ? 1 : 0;
    }
    if (ofProcess >= limits.perProcess) {
        result.why = "it holds " + std::to_string(limits.perProcess) + " connections, the most one process may";
        return result;
    }
    const std::string idle = Seconds(limits.evictIdleMs);
    if (ofUser >= limits.perUser) {
        result.evict =
            LongestIdle(held, now, limits.evictIdleMs, [&](const HeldConnection& c) { return c.user == user; });
        if (!result.evict) {
            result.why = "its user holds " + std::to_string(limits.perUser) +
                         " connections, the most one user may, and none of them has been idle for " + idle;
            return result;
        }
        result.admitted = true;
        result.why = "its user holds " + std::to_string(limits.perUser) + " connections, the most one user may";
        return result;
    }
    // The new connection holds an instance too: the others and it must
    // leave one listening.
    if (static_cast<int>(held.size()) + 1 >= limits.instances) {
        result.evict = LongestIdle(held, now, limits.evictIdleMs, [](const HeldConnection&) { return true; });
        if (!result.evict) {
            result.why = "it took the last free instance, and no connection has been idle for " + idle;
            return result;
        }
        result.admitted = true;
        result.why = "a new connection took the last free instance";
        return result;
    }
    result.admitted = true;
    return result;
}

void ConnectionClock::Connected(std::uint64_t now) {
    holdsDevice_ = false;
    deviceDue_ = now + openWithinMs_;
    working_ = false;
    requestSince_.reset();
    replySince_.reset();
}

void ConnectionClock::PartlyArrived(std::uint64_t now) {
    // Only the first piece sets the time, so bytes that trickle in do not extend the bound.
    if (!requestSince_) requestSince_ = now;
}

void ConnectionClock::Working(std::uint64_t now) {
    working_ = true;
    workingSince_ = now;
    requestSince_.reset();
}

void ConnectionClock::Worked(std::uint64_t now, bool holdsDevice) {
    // With the default 5000 ms, a connection made at 0 whose request works from 1000 to 4000 has
    // its bound moved from 5000 to 8000.
    working_ = false;
    // The device's time is not the client's: the bound moves on by it.
    if (!holdsDevice_) deviceDue_ += now - workingSince_;
    // Closing the device starts a full new period. This compares the old state with the new, so it
    // must precede the assignment below.
    if (holdsDevice_ && !holdsDevice) deviceDue_ = now + openWithinMs_;
    holdsDevice_ = holdsDevice;
    replySince_ = now;
}

void ConnectionClock::Replied() {
    replySince_.reset();
}

std::optional<std::uint64_t> ConnectionClock::DropAt(Why& why) const {
    why = Why::None;
    if (working_) return std::nullopt;
    std::optional<std::uint64_t> at;
    const auto consider = [&](std::uint64_t due, Why reason) {
        // On a tie the reason considered first stands.
        if (!at || due < *at) {
            at = due;
            why = reason;
        }
    };
    if (!holdsDevice_) consider(deviceDue_, Why::NoDevice);
    if (requestSince_) consider(*requestSince_ + requestWithinMs_, Why::PartialRequest);
    if (replySince_) consider(*replySince_ + requestWithinMs_, Why::UnreadReply);
    return at;
}

std::string DropReason(ConnectionClock::Why why, const ServiceLimits& limits) {
    const std::string open = std::to_string(limits.openWithinMs) + " ms";
    const std::string request = std::to_string(limits.requestWithinMs) + " ms";
    switch (why) {
    case ConnectionClock::Why::NoDevice: return "no device opened within " + open;
    case ConnectionClock::Why::PartialRequest: return "a request begun was not complete within " + request;
    case ConnectionClock::Why::UnreadReply: return "a reply was not taken within " + request;
    case ConnectionClock::Why::None: break;
    }
    return "no reason";
}

}  // namespace livescan::proxy_service
