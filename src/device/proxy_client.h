// The library's side of the pipe to the proxy service: connecting a storage
// link through it, one command, and disconnecting.
#pragma once

#include <cstdint>

#include "device/proxy_protocol.h"
#include "device/storage_link.h"

namespace livescan {

// How long the library waits for the service. It answers an open once it has
// opened the device (and, when the device's parent does not name the maker,
// asked its INQUIRY, which a device answers within milliseconds), and a
// close at once; a command within the command's own limit, plus a margin
// (CommandWaitMs).
constexpr std::uint32_t kProxyOpenMs = 5000;
constexpr std::uint32_t kProxyCloseMs = 1000;

// The bounds of one exchange: its request must be written, and its reply
// begin, within `replyMs` (`stoppable`: or until the link's stop is raised);
// the rest of a reply that has begun must follow within 5 s or within the
// command's own limit `timeoutSeconds` (0: none), whichever is shorter.
struct ProxyWait {
    std::uint32_t replyMs;
    std::uint32_t timeoutSeconds;
    bool stoppable;
};

// Connects `link` (viaProxy already 1) to the proxy service and has it open
// `devicePath`. False, with no pipe left open, when the path is null, empty or
// too long for the message area, when there is no pipe or no free instance,
// when the pipe cannot be opened, when the process serving it is not the
// proxy service (Platform::CheckPipeServer; nothing is sent to it), or when
// the service refuses the path.
bool ProxyOpen(StorageLink* link, const char* devicePath);

// One command over the proxy link, with the arguments of ExecuteScsi. False when
// the link holds no connection or the exchange fails.
// `received` (may be null) gets the data bytes the reply carried into `data`.
bool ProxyExecute(StorageLink* link, int direction, const std::uint8_t block[16], void* data, std::uint32_t length,
                  std::uint32_t timeoutSeconds, std::uint32_t* received = nullptr);

// Has the service close the device and closes the pipe. True when the service
// confirmed, or there was no connection; false when it did not confirm.
// Either way the link holds no connection afterwards.
bool ProxyClose(StorageLink* link);

// One request and its reply, within `wait`; the payload is already in the
// message area from byte 8. Up to `capacity` bytes of the reply's data go to
// `destination` (may be null). True on success; false when the link holds
// no pipe, the request cannot be written whole, the reply does not arrive
// whole, or it is not the right kind's success. An exchange that ends
// without a whole reply of its kind (a stop, a timeout, the service gone,
// bytes that are no reply) closes the pipe: the link is lost. A refusal
// (a reply with a status other than 0) leaves it as it is. `received` (may
// be null) gets the bytes copied to `destination`.
bool ProxyExchange(StorageLink* link, std::uint8_t kind, std::uint32_t payloadLength, void* destination,
                   std::uint32_t capacity, const ProxyWait& wait, std::uint32_t* received = nullptr);

}  // namespace livescan
