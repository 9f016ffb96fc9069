#include "device/interface_claims.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "device/operation_bound.h"

namespace livescan {

namespace {

struct Claims {
    std::mutex mutex;
    std::condition_variable probeEnded;
    std::map<std::string, ClaimView> byNode;
};

// Never destroyed: sessions release their links while the library unloads.
Claims& TheClaims() {
    static Claims* claims = new Claims();
    return *claims;
}

}  // namespace

bool ClaimInterface(const std::string& node, const void* holder, ClaimKind kind, std::uint32_t probeWaitMs) {
    Claims& claims = TheClaims();
    // A bounded operation waits no longer than it has left.
    const std::uint32_t waitMs = BoundedWait(probeWaitMs, kInvalidHandle);
    std::unique_lock<std::mutex> hold(claims.mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        auto it = claims.byNode.find(node);
        if (it == claims.byNode.end()) {
            ClaimView view;
            view.holder = holder;
            view.kind = kind;
            claims.byNode.emplace(node, view);
            return true;
        }
        if (it->second.holder == holder) return true;
        if (it->second.kind != ClaimKind::Probe) return false;
        if (claims.probeEnded.wait_until(hold, until) == std::cv_status::timeout) {
            it = claims.byNode.find(node);
            if (it == claims.byNode.end()) continue;
            return it->second.holder == holder;
        }
    }
}

void SettleClaims(const void* holder, const std::string& kept) {
    Claims& claims = TheClaims();
    bool probeGone = false;
    {
        std::lock_guard<std::mutex> hold(claims.mutex);
        for (auto it = claims.byNode.begin(); it != claims.byNode.end();) {
            if (it->second.holder == holder && (kept.empty() || it->first != kept)) {
                probeGone = probeGone || it->second.kind == ClaimKind::Probe;
                it = claims.byNode.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (probeGone) claims.probeEnded.notify_all();
}

void DescribeClaim(const std::string& node, const void* holder, const SensorIdentity& identity) {
    Claims& claims = TheClaims();
    std::lock_guard<std::mutex> hold(claims.mutex);
    auto it = claims.byNode.find(node);
    if (it == claims.byNode.end() || it->second.holder != holder) return;
    it->second.described = true;
    it->second.identity = identity;
}

std::optional<ClaimView> ClaimOf(const std::string& node) {
    Claims& claims = TheClaims();
    std::lock_guard<std::mutex> hold(claims.mutex);
    auto it = claims.byNode.find(node);
    if (it == claims.byNode.end()) return std::nullopt;
    return it->second;
}

std::size_t ClaimCount() {
    Claims& claims = TheClaims();
    std::lock_guard<std::mutex> hold(claims.mutex);
    return claims.byNode.size();
}

}  // namespace livescan
