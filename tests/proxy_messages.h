// Proxy service messages as a client writes them, and what a reply says, for
// the tests of the service's message handling and of its pipe.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/proxy_protocol.h"

namespace livescan::proxy_messages {

using Bytes = std::vector<std::uint8_t>;

// A request of `kind` carrying `payload`.
inline Bytes Request(std::uint8_t kind, const Bytes& payload = {}) {
    Bytes request(proxy::kRequestHeaderBytes);
    request[0] = proxy::kRequestMarker;
    request[1] = kind;
    proxy::Put32(&request[proxy::kRequestPayloadLengthAt], static_cast<std::uint32_t>(payload.size()));
    request.insert(request.end(), payload.begin(), payload.end());
    return request;
}

// Open `path`, its terminating zero included.
inline Bytes OpenRequest(const std::string& path) {
    Bytes payload(path.begin(), path.end());
    payload.push_back(0);
    return Request(proxy::kKindOpen, payload);
}

// Execute the command block `block` (padded to 16 bytes) in `direction`
// (1: data from the device) with `dataLength` bytes, `data` behind it.
inline Bytes ExecRequest(std::uint32_t direction, Bytes block, std::uint32_t dataLength, const Bytes& data = {},
                         std::uint32_t timeout = 3600) {
    block.resize(16);
    Bytes payload(proxy::kExecuteHeaderBytes);
    proxy::Put32(&payload[proxy::kExecDirectionAt], direction);
    std::memcpy(&payload[proxy::kExecBlockAt], block.data(), 16);
    proxy::Put32(&payload[proxy::kExecDataLengthAt], dataLength);
    proxy::Put32(&payload[proxy::kExecTimeoutAt], timeout);
    payload.insert(payload.end(), data.begin(), data.end());
    return Request(proxy::kKindExecute, payload);
}

// The standard INQUIRY the library asks: 36 bytes, 8 s.
inline Bytes InquiryRequest() {
    return ExecRequest(1, {0x12, 0, 0, 0, 36}, 36, {}, 8);
}

// A success reply of `kind` whose data length is the data it carries.
inline bool Succeeded(const Bytes& reply, std::uint8_t kind) {
    return reply.size() >= proxy::kReplyHeaderBytes && reply[0] == proxy::kReplyMarker && reply[1] == kind &&
           proxy::Get32(&reply[proxy::kReplyStatusAt]) == 0 &&
           proxy::Get32(&reply[proxy::kReplyDataLengthAt]) == reply.size() - proxy::kReplyHeaderBytes;
}

// A failure reply is exactly a header: status 1, no data.
inline bool IsFailure(const Bytes& reply, std::uint8_t kind) {
    return reply.size() == proxy::kReplyHeaderBytes && reply[0] == proxy::kReplyMarker && reply[1] == kind &&
           proxy::Get32(&reply[proxy::kReplyStatusAt]) == 1 && proxy::Get32(&reply[proxy::kReplyDataLengthAt]) == 0;
}

}  // namespace livescan::proxy_messages
