#include "device/proxy_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace livescan {

using namespace proxy;

namespace {

constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

// Once a reply has begun, the rest of it must arrive within this time (or
// within the command's own time limit, if that is shorter): a service that
// stops in the middle of a reply must not hold the caller for ever.
constexpr std::uint32_t kReplyCompletionMs = 5000;

std::uint32_t CompletionLimitMs(std::uint32_t timeoutSeconds) {
    if (timeoutSeconds == 0) return kReplyCompletionMs;
    const std::uint64_t ownLimit = static_cast<std::uint64_t>(timeoutSeconds) * 1000u;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(kReplyCompletionMs, ownLimit));
}

// Reads one reply into the cleared message area: its 12-byte header and the
// data that the header announces. A byte-mode pipe may hand a reply over in
// any number of pieces, so a single read could stop short and leave zeros
// where frame bytes belong. The first piece is waited for as the single
// read always was, without a limit of the library's own (the service answers
// within the command's time); the rest must follow within `completionMs` of
// it.
bool ReadReply(StorageLink& link, std::uint32_t completionMs) {
    std::uint8_t* const area = link.message;
    std::uint32_t got = 0;
    std::uint32_t wanted = kReplyHeaderBytes;
    std::uint32_t begunAt = 0;
    while (got < wanted) {
        std::uint32_t wait = kNoLimit;
        if (got > 0) {
            const std::uint32_t elapsed = Os().TickCount() - begunAt;
            if (elapsed >= completionMs) return false;
            wait = completionMs - elapsed;
        }
        const std::uint32_t room = kProxyMessageBytes - got;
        std::uint32_t done = 0;
        // Any end other than bytes (the service gone, a timeout, an error)
        // ends the exchange: a reply that stopped short is never used.
        if (Os().ReadPipe(link.handle, area + got, room, wait, done) != PipeRead::Ok) return false;
        if (done > room) return false;
        if (got == 0 && done > 0) begunAt = Os().TickCount();
        got += done;
        // Without the marker the bytes are not a reply, and no length in them
        // means anything: there is nothing to wait for.
        if (got > 0 && area[0] != kReplyMarker) return false;
        if (wanted == kReplyHeaderBytes && got >= kReplyHeaderBytes) {
            // Beyond the limit it cannot be a reply either.
            const std::uint32_t dataLength = Get32(area + kReplyDataLengthAt);
            if (dataLength > kMaxDataBytes) return false;
            wanted = kReplyHeaderBytes + dataLength;
        }
    }
    return true;
}

}  // namespace

bool ProxyExchange(StorageLink* link, std::uint8_t kind, std::uint32_t payloadLength, void* destination,
                   std::uint32_t capacity, std::uint32_t timeoutSeconds, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    if (link == nullptr || link->handle == kInvalidHandle) return false;
    if (payloadLength > kProxyMessageBytes - kRequestHeaderBytes) return false;
    std::uint8_t* const area = link->message;
    area[0] = kRequestMarker;
    area[1] = kind;
    area[2] = 0;
    area[3] = 0;
    Put32(area + kRequestPayloadLengthAt, payloadLength);

    const std::uint32_t requestBytes = kRequestHeaderBytes + payloadLength;
    std::uint32_t written = 0;
    if (!Os().WriteFile(link->handle, area, requestBytes, written) || written != requestBytes) return false;

    std::memset(area, 0, kProxyMessageBytes);
    if (!ReadReply(*link, CompletionLimitMs(timeoutSeconds))) return false;
    if (area[1] != kind) return false;
    if (Get32(area + kReplyStatusAt) != 0) return false;

    const std::uint32_t dataLength = Get32(area + kReplyDataLengthAt);
    if (destination != nullptr && capacity != 0 && dataLength != 0) {
        const std::uint32_t copied = std::min(capacity, dataLength);
        std::memcpy(destination, area + kReplyHeaderBytes, copied);
        if (received != nullptr) *received = copied;
    }
    return true;
}

bool ProxyOpen(StorageLink* link, const char* devicePath) {
    if (link == nullptr || devicePath == nullptr || devicePath[0] == '\0') return false;
    // The path travels whole, with its zero, in one request: one that the
    // message area cannot carry is refused before anything is opened.
    std::uint32_t length = 0;
    while (length < kMaxPathBytes && devicePath[length] != '\0') ++length;
    if (length + 1 > kMaxPathBytes) return false;

    if (!Os().WaitPipe(kProxyPipeName)) return false;
    OsHandle pipe = kInvalidHandle;
    if (Os().OpenPipe(kProxyPipeName, pipe) != OpenStatus::Ok || pipe == kInvalidHandle) {
        link->handle = kInvalidHandle;
        return false;
    }
    link->handle = pipe;
    std::memcpy(link->message + kRequestHeaderBytes, devicePath, length + 1);
    if (ProxyExchange(link, kKindOpen, length + 1, nullptr, 0)) return true;
    Os().CloseHandle(link->handle);
    link->handle = kInvalidHandle;
    return false;
}

bool ProxyExecute(StorageLink* link, int direction, const std::uint8_t block[16], void* data, std::uint32_t length,
                  std::uint32_t timeoutSeconds, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    if (link == nullptr || link->handle == kInvalidHandle || block == nullptr) return false;
    // ExecuteScsi has checked these already; the message area is sized by
    // them, so they are held here too.
    if (length > kMaxDataBytes || (data == nullptr) != (length == 0)) return false;
    std::lock_guard<std::mutex> hold(link->messageGuard);
    const std::uint32_t fromDevice = direction != 0 ? 1 : 0;
    std::uint8_t* const payload = link->message + kRequestHeaderBytes;
    Put32(payload + kExecDirectionAt, fromDevice);
    std::memcpy(payload + kExecBlockAt, block, 16);
    Put32(payload + kExecDataLengthAt, length);
    Put32(payload + kExecTimeoutAt, timeoutSeconds);
    if (!fromDevice) {
        if (length != 0) std::memcpy(payload + kExecuteHeaderBytes, data, length);
        return ProxyExchange(link, kKindExecute, kExecuteHeaderBytes + length, nullptr, 0, timeoutSeconds);
    }
    return ProxyExchange(link, kKindExecute, kExecuteHeaderBytes, data, length, timeoutSeconds, received);
}

bool ProxyClose(StorageLink* link) {
    if (link == nullptr || link->handle == kInvalidHandle) return true;
    const bool confirmed = ProxyExchange(link, kKindClose, 0, nullptr, 0);
    // The pipe is closed whether or not the service confirmed: the link is
    // freed after this all the same, and a pipe left open would hold the
    // service's connection, and the device behind it, until the process ends.
    Os().CloseHandle(link->handle);
    link->handle = kInvalidHandle;
    return confirmed;
}

}  // namespace livescan
