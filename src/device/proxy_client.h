// The library's side of the pipe to the proxy service: connecting a storage
// link through it, one command, and disconnecting.
#pragma once

#include <cstdint>

#include "device/proxy_protocol.h"
#include "device/storage_link.h"

namespace livescan {

// Connects `link` (viaProxy already 1) to the proxy service and has it open
// `devicePath`. False, with no pipe left open, when the path is null, empty or
// too long for the message area, when there is no pipe or no free instance,
// when the pipe cannot be opened, or when the service refuses the path.
bool ProxyOpen(StorageLink* link, const char* devicePath);

// One command over the proxy link, with the arguments of ExecuteScsi. False when
// the link holds no connection or the exchange fails; the connection stays.
// `received` (may be null) gets the data bytes the reply carried into `data`.
bool ProxyExecute(StorageLink* link, int direction, const std::uint8_t block[16], void* data, std::uint32_t length,
                  std::uint32_t timeoutSeconds, std::uint32_t* received = nullptr);

// Has the service close the device and closes the pipe. True when the service
// confirmed, or there was no connection; false when it did not confirm.
// Either way the link holds no connection afterwards.
bool ProxyClose(StorageLink* link);

// One request and its reply; the payload is already in the message area from
// byte 8. Up to `capacity` bytes of the reply's data go to `destination`
// (may be null). `timeoutSeconds` is the command's own time limit (0: none),
// which caps the wait for the rest of a reply that has begun. True on
// success; false when the link holds no pipe, the request cannot be written whole, the
// reply does not arrive whole, or it is not the right kind's success.
// `received` (may be null) gets the bytes copied to `destination`.
bool ProxyExchange(StorageLink* link, std::uint8_t kind, std::uint32_t payloadLength, void* destination,
                   std::uint32_t capacity, std::uint32_t timeoutSeconds = 0, std::uint32_t* received = nullptr);

}  // namespace livescan
