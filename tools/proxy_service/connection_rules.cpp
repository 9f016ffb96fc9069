/*
 * Keeps the connection count of each process and works out when a stalled connection is to be
 * dropped. The clock reads no time itself: callers pass `now`, and DropAt derives the earliest
 * deadline from the recorded moments.
 */
#include "connection_rules.h"

namespace livescan::proxy_service {

bool ProcessQuota::Admit(std::uint32_t process) {
    int& held = held_[process];
    if (held >= perProcess_) {
        // The lookup above creates an entry at zero; with a limit of zero it is removed again, so
        // refused processes do not fill the map.
        if (held == 0) held_.erase(process);
        return false;
    }
    ++held;
    return true;
}

void ProcessQuota::Release(std::uint32_t process) {
    const auto found = held_.find(process);
    if (found == held_.end()) return;
    // The entry goes with its last connection, which keeps the map to processes that hold one.
    if (--found->second <= 0) held_.erase(found);
}

int ProcessQuota::Held(std::uint32_t process) const {
    const auto found = held_.find(process);
    return found == held_.end() ? 0 : found->second;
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
