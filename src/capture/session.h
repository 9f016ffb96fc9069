// Opening and closing: how Init chooses a transport, the counted opens of
// the storage link, the HID link's opening, and what Close and unload give up.
#pragma once

#include <cstdint>

#include "device/sensor_identity.h"
#include "device/transport.h"

namespace livescan {

struct CaptureContext;

// True when a storage or HID link is open.
bool AnyLinkOpen(const CaptureContext& context);
// The links as the transports take them.
DeviceLinks LinksOf(const CaptureContext& context);

// Identification works on a copy of what the session knows of the device
// (IdentityOf), which the session takes over whole once it is done
// (TakeIdentity). The caller holds the link guard exclusively.
SensorIdentity IdentityOf(CaptureContext& context);
void TakeIdentity(CaptureContext& context, const SensorIdentity& identity);
// Copies the 64-byte information block whole, from any thread.
void ReadDeviceInfo(CaptureContext& context, std::uint8_t* block);

// True when a storage link is open afterwards (new or counted), false when
// none was found. A link opened afresh resets brightness and contrast, and
// with `reinit` (Init) clears the stop request and starts a new session.
// With `ofSession` (a retry loop's) nothing is done once another session
// has been started since.
bool OpenStorage(CaptureContext& context, bool reinit, const std::uint32_t* ofSession = nullptr);
// Counts one open down; at zero (with `stop`: after ending the link's
// transfers, setting the stop request and a 200 ms wait) releases the link.
// `ofSession` as for OpenStorage.
void CloseStorage(CaptureContext& context, bool stop, const std::uint32_t* ofSession = nullptr);
// Unload: counts down as Close does (stopping and waiting 200 ms at zero),
// then releases the storage link whatever the count and frees the buffers.
void ShutdownSession(CaptureContext& context);

// Opens and identifies the maker's HID device, replacing any HID link open
// before; resets brightness and contrast once a matching device was found.
// False, with no HID link open, when none could be used. The caller holds
// the link guard exclusively.
bool OpenHidDevice(CaptureContext& context);
// Frees the open HID link, if any. The caller holds the link guard
// exclusively (or nothing else can reach the session).
void CloseHidDevice(CaptureContext& context);

// LIVESCAN_Init: storage first, then HID. False when no device was found.
bool SessionInit(CaptureContext& context);
// LIVESCAN_Close.
void SessionClose(CaptureContext& context);

}  // namespace livescan
