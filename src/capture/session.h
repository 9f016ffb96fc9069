// Opening and closing: how Init walks the transports, the opens a counted
// transport's link nests, and what Close and unload give up, each by the
// rules of the transport in use (device/transport.h).
#pragma once

#include <cstdint>

#include "device/sensor_identity.h"
#include "device/transport.h"

namespace livescan {

struct CaptureContext;

// The link guard's repair (capture_context.h): run under the guard held
// exclusively, taken over from threads that ended while they held it. The
// session's link is released.
void RecoverLinkGuard(CaptureContext& context);

// True when a device link is open. The caller holds the link guard (either
// way) or closeGuard.
bool LinkOpen(const CaptureContext& context);

// Identification works on a copy of what the session knows of the device
// (IdentityOf), which the session takes over whole once it is done
// (TakeIdentity). The caller holds the link guard exclusively.
SensorIdentity IdentityOf(CaptureContext& context);
void TakeIdentity(CaptureContext& context, const SensorIdentity& identity);
// Copies the 64-byte information block whole, from any thread.
void ReadDeviceInfo(CaptureContext& context, std::uint8_t* block);

// Why a device is opened: by Init, or by a retry loop looking for it anew.
enum class Opening { Init, Retry };

// Opens a device of `transport` into the session. True when the session
// holds a link of it afterwards: the link it held already, its open counted
// (CloseRule::Counted), or a device opened afresh. A link of an at-once
// transport is released before its device is looked for anew. A device
// opened afresh resets brightness and contrast, takes the place of any link
// held before (which is released), and at Init clears the stop request and
// starts a new session. False when no device was found; what its
// identification learnt is then taken over only if the session holds no
// other link. With `ofSession` (a retry loop's) nothing is done once another
// session has been started since. Only interfaces `consider` leaves (when
// given) and no other session holds (device/interface_claims.h) are opened;
// the session holds the claim on the interface of its link.
bool OpenTransport(CaptureContext& context, const Transport& transport, Opening why,
                   const std::uint32_t* ofSession = nullptr, const InterfaceFilter& consider = {});

// Counts one open of the link down; at zero (with `stop`: after ending the
// link's transfers, setting the stop request and a 200 ms wait) releases
// it. `ofSession` as for OpenTransport.
void CloseLink(CaptureContext& context, bool stop, const std::uint32_t* ofSession = nullptr);
// Ends the transfers of the link, from any thread, and releases it as soon
// as no call uses it any more. With `keepClaim` the session keeps its claim
// on the link's interface (it opens the same one again at once).
void CloseLinkAtOnce(CaptureContext& context, bool keepClaim = false);

// LIVESCAN_Init: the transports in their order; the first that opens a
// device is the one in use. False when none found one.
bool SessionInit(CaptureContext& context);
// LIVESCAN_Close, by the close rule of the transport in use.
void SessionClose(CaptureContext& context);
// Unload: counts down as Close does (stopping and waiting 200 ms at zero),
// then releases the link whatever the count and frees the buffers. A
// session that another call still holds is left to the system.
void ShutdownSession(CaptureContext& context);

}  // namespace livescan
