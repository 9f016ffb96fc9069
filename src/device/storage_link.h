// One opened mass-storage capture device, reached directly or through the
// proxy service, and the INQUIRY that tells the maker's devices from others.
#pragma once

#include <cstdint>

#include "device/proxy_protocol.h"
#include "device/transport.h"
#include "platform/owned_locks.h"
#include "platform/platform.h"

namespace livescan {

struct StorageLink : DeviceLink {
    std::int32_t viaProxy = 0;                      // 1: `handle` is the pipe to the proxy service
    OsHandle handle = kInvalidHandle;               // device or pipe handle; invalid once a proxy link is lost
    OsHandle stop = kInvalidHandle;                 // raised to end the link's transfers (Close)
    std::uint8_t message[kProxyMessageBytes] = {};  // one proxy request or reply
    // Held for one proxy exchange: a capture and a beep on two threads share
    // the link, and each builds its request and reads its reply in `message`.
    // Taken over from an exchange whose thread ended, it finds the pipe out
    // of step: the link is lost.
    OwnedMutex messageGuard;
    // A direct link opens its `node` again when a command was left with the
    // device (the pass-through's Abandoned, on a system that cannot call a
    // command back): the next command goes out on a handle of its own.
    // `handle`, `commands` and `reopen` of a direct link. Taken over from a
    // thread that ended inside a command, `commands` still counts that
    // command: the link is not reopened, its commands fail, and the session
    // looks for the device anew.
    OwnedMutex handleGuard;
    int commands = 0;     // pass-throughs under way on `handle`
    bool reopen = false;  // `handle` carries an abandoned command
};

// Opens the device at `devicePath`, directly or, when access is denied,
// through the proxy service. Null when neither works or no memory. A direct
// link whose command was abandoned opens its node again before its next
// command (ExecuteScsi); until then, and when that fails, its commands fail.
StorageLink* OpenStorageLink(const char* devicePath);

// Closes and frees `link`. True when released or null; false when the close
// was reported failed (the system refused the handle's close, or the proxy
// service did not confirm), in which case the link is freed all the same so
// that nothing leaks.
bool ReleaseStorageLink(StorageLink* link);

// Ends the link's transfers, from any thread: those in flight and those to
// come fail at once. The link stays valid until it is released.
void StopStorageLink(StorageLink* link);
// True once the link's transfers were ended by StopStorageLink.
bool StorageLinkStopped(const StorageLink* link);

// Sends the standard INQUIRY (36 bytes into a cleared area, 8 s limit) and
// tells whether its answer carries the maker's vendor text. False when the
// command fails.
bool CheckInquiryVendor(StorageLink* link);

}  // namespace livescan
