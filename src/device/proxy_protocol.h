// The messages spoken over the pipe to the proxy service, by the library's
// client (proxy_client.h), our own proxy service and the simulated one.
// Integers are unsigned, least significant byte first.
#pragma once

#include <cstdint>

namespace livescan {

// The area in which one request is built and its reply received.
constexpr std::uint32_t kProxyMessageBytes = 66048;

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

}  // namespace livescan
