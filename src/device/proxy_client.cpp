#include "device/proxy_client.h"

#include <algorithm>
#include <cstring>

#include "device/operation_bound.h"
#include "device/vendor_command.h"
#include "platform/platform.h"
#include "platform/thread_cancel.h"

namespace livescan {

using namespace proxy;

namespace {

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
// where frame bytes belong. The first piece must come within `firstMs`; the
// rest must follow within `completionMs` of it.
bool ReadReply(StorageLink& link, std::uint32_t firstMs, std::uint32_t completionMs, OsHandle stop) {
    std::uint8_t* const area = link.message;
    std::uint32_t got = 0;
    std::uint32_t wanted = kReplyHeaderBytes;
    std::uint32_t begunAt = 0;
    while (got < wanted) {
        std::uint32_t wait = firstMs;
        if (got > 0) {
            const std::uint32_t elapsed = Os().TickCount() - begunAt;
            if (elapsed >= completionMs) return false;
            wait = completionMs - elapsed;
        }
        const std::uint32_t room = kProxyMessageBytes - got;
        std::uint32_t done = 0;
        // Any end other than bytes (the service gone, a timeout, a stop, an
        // error) ends the exchange: a reply that stopped short is never used.
        if (stop != kInvalidHandle) wait = BoundedWait(wait, stop);
        if (Os().Read(link.handle, area + got, room, wait, stop, done) != IoStatus::Done) return false;
        if (done == 0 || done > room) return false;
        if (got == 0) begunAt = Os().TickCount();
        got += done;
        // Without the marker the bytes are not a reply, and no length in them
        // means anything: there is nothing to wait for.
        if (area[0] != kReplyMarker) return false;
        if (wanted == kReplyHeaderBytes && got >= kReplyHeaderBytes) {
            // Beyond the limit it cannot be a reply either.
            const std::uint32_t dataLength = Get32(area + kReplyDataLengthAt);
            if (dataLength > kMaxDataBytes) return false;
            wanted = kReplyHeaderBytes + dataLength;
        }
    }
    return true;
}

// After an exchange that did not end with a whole reply, the pipe holds an
// unknown part of a request or a reply: nothing more can be said on it. The
// link is lost; the session's rules release it and look for the device anew.
void LoseLink(StorageLink& link) {
    Os().CloseHandle(link.handle);
    link.handle = kInvalidHandle;
}

// Holds the link's message area for one exchange. Taken over from an
// exchange whose thread ended, it finds the pipe holding an unknown part of
// that exchange: the link is lost.
class MessageHold {
public:
    explicit MessageHold(StorageLink& link) : link_(link) {
        if (link.messageGuard.Lock() == Taken::FromEnded && link.handle != kInvalidHandle) LoseLink(link);
    }
    ~MessageHold() { link_.messageGuard.Unlock(); }
    MessageHold(const MessageHold&) = delete;
    MessageHold& operator=(const MessageHold&) = delete;

private:
    StorageLink& link_;
};

}  // namespace

bool ProxyExchange(StorageLink* link, std::uint8_t kind, std::uint32_t payloadLength, void* destination,
                   std::uint32_t capacity, const ProxyWait& wait, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    if (link == nullptr || link->handle == kInvalidHandle) return false;
    if (payloadLength > kProxyMessageBytes - kRequestHeaderBytes) return false;
    std::uint8_t* const area = link->message;
    area[0] = kRequestMarker;
    area[1] = kind;
    area[2] = 0;
    area[3] = 0;
    Put32(area + kRequestPayloadLengthAt, payloadLength);
    const OsHandle stop = wait.stoppable ? link->stop : kInvalidHandle;

    const std::uint32_t requestBytes = kRequestHeaderBytes + payloadLength;
    std::uint32_t written = 0;
    // Cut off by a cancelled wait, an exchange leaves the pipe out of step
    // as a failed one does.
    UndoUnlessKept cutOff([link] { LoseLink(*link); });
    const std::uint32_t writeMs = stop != kInvalidHandle ? BoundedWait(wait.replyMs, stop) : wait.replyMs;
    if (Os().Write(link->handle, area, requestBytes, writeMs, stop, written) != IoStatus::Done ||
        written != requestBytes) {
        cutOff.Keep();
        LoseLink(*link);
        return false;
    }

    std::memset(area, 0, kProxyMessageBytes);
    const bool replied = ReadReply(*link, wait.replyMs, CompletionLimitMs(wait.timeoutSeconds), stop);
    cutOff.Keep();
    if (!replied || area[1] != kind) {
        LoseLink(*link);
        return false;
    }
    // A whole reply of the right kind: a refusal leaves the pipe in step.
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

    // The wait for a free instance has the open's own bound, whatever wait
    // the pipe's server asks for.
    if (!Os().WaitPipe(kProxyPipeName, BoundedWait(kProxyOpenMs, kInvalidHandle))) return false;
    OsHandle pipe = kInvalidHandle;
    if (Os().OpenPipe(kProxyPipeName, pipe) != OpenStatus::Ok || pipe == kInvalidHandle) {
        link->handle = kInvalidHandle;
        return false;
    }
    // Whoever took the pipe's name is told nothing, not even the path: only
    // the proxy service itself may stand between the library and a device.
    if (!Os().CheckPipeServer(pipe).trusted) {
        Os().CloseHandle(pipe);
        link->handle = kInvalidHandle;
        return false;
    }
    link->handle = pipe;
    std::memcpy(link->message + kRequestHeaderBytes, devicePath, length + 1);
    if (ProxyExchange(link, kKindOpen, length + 1, nullptr, 0, ProxyWait{kProxyOpenMs, 0, true})) return true;
    if (link->handle != kInvalidHandle) Os().CloseHandle(link->handle);
    link->handle = kInvalidHandle;
    return false;
}

bool ProxyExecute(StorageLink* link, int direction, const std::uint8_t block[16], void* data, std::uint32_t length,
                  std::uint32_t timeoutSeconds, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    if (link == nullptr || block == nullptr) return false;
    // ExecuteScsi has checked these already; the message area is sized by
    // them, so they are held here too.
    if (length > kMaxDataBytes || (data == nullptr) != (length == 0)) return false;
    // The pipe handle is read under the guard: an exchange on another thread
    // that loses the link closes it, and so does one whose thread ended in
    // the middle of it.
    const MessageHold hold(*link);
    if (link->handle == kInvalidHandle) return false;
    const std::uint32_t fromDevice = direction != 0 ? 1 : 0;
    std::uint8_t* const payload = link->message + kRequestHeaderBytes;
    Put32(payload + kExecDirectionAt, fromDevice);
    std::memcpy(payload + kExecBlockAt, block, 16);
    Put32(payload + kExecDataLengthAt, length);
    Put32(payload + kExecTimeoutAt, timeoutSeconds);
    // The service gives the device the command's own time limit.
    const ProxyWait wait{CommandWaitMs(timeoutSeconds), timeoutSeconds, true};
    if (!fromDevice) {
        if (length != 0) std::memcpy(payload + kExecuteHeaderBytes, data, length);
        return ProxyExchange(link, kKindExecute, kExecuteHeaderBytes + length, nullptr, 0, wait);
    }
    return ProxyExchange(link, kKindExecute, kExecuteHeaderBytes, data, length, wait, received);
}

bool ProxyClose(StorageLink* link) {
    if (link == nullptr) return true;
    const MessageHold hold(*link);
    if (link->handle == kInvalidHandle) return true;
    // The close request is made when the session lets the link go, also
    // after a stop ended its other transfers: it has its own short bound
    // and is not cut off by the stop.
    const bool confirmed = ProxyExchange(link, kKindClose, 0, nullptr, 0, ProxyWait{kProxyCloseMs, 0, false});
    // The pipe is closed whether or not the service confirmed: the link is
    // freed after this all the same, and a pipe left open would hold the
    // service's connection, and the device behind it, until the process ends.
    if (link->handle != kInvalidHandle) Os().CloseHandle(link->handle);
    link->handle = kInvalidHandle;
    return confirmed;
}

}  // namespace livescan
