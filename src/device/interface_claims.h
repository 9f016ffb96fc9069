// Which session holds which listed interface, so that several sessions (the
// fixed interface's and one per reader of the extended interface) never
// open one device twice.
//
// A session claims each interface its search considers before it opens it,
// keeps the claim on the one it holds and drops the others once the search
// is over (SettleClaims). An interface another session claims is passed over
// as if it were not listed. A probe (a reader list, the hot-plug watcher
// identifying an arrival) claims an interface only while it identifies it:
// a session that meets a probed interface waits for the probe to end, which
// its own time limit bounds. With one session and no probe every claim is
// granted at once, so a lone session searches exactly as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/sensor_identity.h"

namespace livescan {

enum class ClaimKind { Session, Probe };

// The longest a session waits for a probe of an interface to end.
constexpr std::uint32_t kProbeWaitMs = 10000;

// Claims `node` for `holder` (any address that names the session or probe).
// True when it was free or is this holder's already; false when another
// session holds it, or a probe still does after `probeWaitMs` of real time
// (or what the calling thread's bounded operation has left, if less).
bool ClaimInterface(const std::string& node, const void* holder, ClaimKind kind,
                    std::uint32_t probeWaitMs = kProbeWaitMs);

// Drops every claim of `holder` but the one on `kept` (none when empty).
void SettleClaims(const void* holder, const std::string& kept = {});

// What the holder of `node` learnt of its device, for those who list it.
// Nothing happens unless `holder` claims the node.
void DescribeClaim(const std::string& node, const void* holder, const SensorIdentity& identity);

struct ClaimView {
    const void* holder = nullptr;
    ClaimKind kind = ClaimKind::Session;
    bool described = false;
    SensorIdentity identity;
};

// The claim on `node`, if any.
std::optional<ClaimView> ClaimOf(const std::string& node);

// Claims held now, of any holder (tests).
std::size_t ClaimCount();

}  // namespace livescan
