// The library's side of the pipe to the proxy service, and the messages that
// both ends speak. The simulated proxy service and our own proxy service
// program read the same layout from here.
#pragma once

#include <cstdint>

#include "device/storage_link.h"

namespace livescan {

constexpr char kProxyPipeName[] = "\\\\.\\PIPE\\QiraUkey";

namespace proxy {

constexpr std::uint8_t kRequestMarker = 0x7E;  // '~'
constexpr std::uint8_t kReplyMarker = 0x40;    // '@'

constexpr std::uint8_t kKindOpen = 32;
constexpr std::uint8_t kKindExecute = 33;
constexpr std::uint8_t kKindClose = 34;

// Request: marker, kind, 2 reserved bytes, payloadLength; the payload follows.
constexpr std::uint32_t kRequestHeaderBytes = 8;
constexpr std::uint32_t kRequestPayloadLengthAt = 4;

// Execute payload: direction, the 16-byte command block, dataLength,
// timeout; outgoing data follows.
constexpr std::uint32_t kExecDirectionAt = 0;
constexpr std::uint32_t kExecBlockAt = 4;
constexpr std::uint32_t kExecDataLengthAt = 20;
constexpr std::uint32_t kExecTimeoutAt = 24;
constexpr std::uint32_t kExecuteHeaderBytes = 28;

// Reply: marker, kind, 2 reserved bytes, status, dataLength; data follows.
constexpr std::uint32_t kReplyStatusAt = 4;
constexpr std::uint32_t kReplyDataLengthAt = 8;
constexpr std::uint32_t kReplyHeaderBytes = 12;

constexpr std::uint32_t kMaxDataBytes = 65536;
// The device path with its terminating zero, behind the request header.
constexpr std::uint32_t kMaxPathBytes = kProxyMessageBytes - kRequestHeaderBytes;
constexpr std::uint32_t kMaxRequestBytes = kRequestHeaderBytes + kExecuteHeaderBytes + kMaxDataBytes;
constexpr std::uint32_t kMaxReplyBytes = kReplyHeaderBytes + kMaxDataBytes;
static_assert(kMaxRequestBytes == 65572 && kMaxReplyBytes == 65548, "largest messages");
static_assert(kMaxRequestBytes <= kProxyMessageBytes && kMaxReplyBytes <= kProxyMessageBytes,
              "both fit the message area");

// Once a reply has begun, the rest of it must arrive within this time (or
// within the command's own time limit, if that is shorter): a service that
// stops in the middle of a reply must not hold the caller for ever.
constexpr std::uint32_t kReplyCompletionMs = 5000;

inline void Put32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t Get32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

}  // namespace proxy

// Connects `link` (viaProxy already 1) to the proxy service and has it open
// `devicePath`. 0, with no pipe left open, when the path is null, empty or
// too long for the message area, when there is no pipe or no free instance,
// when the pipe cannot be opened, or when the service refuses the path.
int ProxyOpen(StorageLink* link, const char* devicePath);

// One command over the proxy link, with the arguments of ExecuteScsi. 0 when
// the link holds no connection or the exchange fails; the connection stays.
// `received` (may be null) gets the data bytes the reply carried into `data`.
int ProxyExecute(StorageLink* link, int direction, const std::uint8_t block[16], void* data,
                 std::uint32_t length, std::uint32_t timeoutSeconds, std::uint32_t* received = nullptr);

// Has the service close the device and closes the pipe. 1 when the service
// confirmed, or there was no connection; 0 when it did not confirm. Either
// way the link holds no connection afterwards.
int ProxyClose(StorageLink* link);

// One request and its reply; the payload is already in the message area from
// byte 8. Up to `capacity` bytes of the reply's data go to `destination`
// (may be null). `timeoutSeconds` is the command's own time limit (0: none),
// which caps the wait for the rest of a reply that has begun. 1 on success;
// 0 when the link holds no pipe, the request cannot be written whole, the
// reply does not arrive whole, or it is not the right kind's success.
// `received` (may be null) gets the bytes copied to `destination`.
int ProxyExchange(StorageLink* link, std::uint8_t kind, std::uint32_t payloadLength, void* destination,
                  std::uint32_t capacity, std::uint32_t timeoutSeconds = 0, std::uint32_t* received = nullptr);

}  // namespace livescan
