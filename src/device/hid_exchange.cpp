#include "device/hid_exchange.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "device/hid_link.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

constexpr std::uint32_t kFrameBytes = 64;
constexpr std::uint8_t kRequestMarker = '!';
constexpr std::uint8_t kReplyMarker = '@';
// 255 is never sent: the sequence goes 0 to 254 and round again.
constexpr std::uint8_t kSequenceSkipped = 255;

// Offsets within both frames; bytes 4 to 11 differ by direction.
constexpr std::size_t kMarkerAt = 0;
constexpr std::size_t kSequenceAt = 1;
constexpr std::size_t kCommandAt = 2;
constexpr std::size_t kBulkInCapacityAt = 4;  // request
constexpr std::size_t kBulkOutLengthAt = 8;   // request
constexpr std::size_t kStatusAt = 4;          // reply
constexpr std::size_t kBulkInLengthAt = 8;    // reply
constexpr std::size_t kDataAt = 12;
static_assert(kDataAt + kHidReplyDataBytes == kFrameBytes, "the data field ends the frame");

void PutLe16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t Le16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Holds the link's busy flag, when it can be had at once, to the end of the
// exchange, whichever way it ends; also moves the sequence byte past 255. A
// flag taken over from an exchange whose thread ended leaves the rest of
// that exchange's reply on its way: this one lets it pass first.
class ExchangeHold {
public:
    explicit ExchangeHold(HidLink& link) : link_(link), held_(link.busy.TryLock(&taken_)) {
        if (held_ && taken_ == Taken::FromEnded) link.outOfStep = true;
    }
    ~ExchangeHold() {
        if (!held_) return;
        if (link_.sequence == kSequenceSkipped) link_.sequence = 0;
        link_.busy.Unlock();
    }
    ExchangeHold(const ExchangeHold&) = delete;
    ExchangeHold& operator=(const ExchangeHold&) = delete;
    bool Held() const { return held_; }

private:
    HidLink& link_;
    Taken taken_ = Taken::Free;
    const bool held_;
};

HidReply ExchangeHeld(HidLink* link, const HidRequest& r) {
    HidReply reply;
    reply.status = HidExchangeStatus::IoFailed;

    const void* bulkOut = r.bulkOut;
    std::uint32_t bulkOutLength = r.bulkOutLength;
    if (bulkOut == nullptr || bulkOutLength == 0) {
        bulkOut = nullptr;
        bulkOutLength = 0;
    }
    void* bulkIn = r.bulkIn;
    std::uint32_t bulkInCapacity = r.bulkInCapacity;
    if (bulkIn == nullptr || bulkInCapacity == 0) {
        bulkIn = nullptr;
        bulkInCapacity = 0;
    }

    std::uint8_t request[kFrameBytes] = {};
    const std::uint8_t sequence = link->sequence;
    request[kMarkerAt] = kRequestMarker;
    request[kSequenceAt] = sequence;
    PutLe16(request + kCommandAt, r.command);
    PutLe32(request + kBulkInCapacityAt, bulkInCapacity);
    PutLe32(request + kBulkOutLengthAt, bulkOutLength);
    if (r.data != nullptr && r.dataLength != 0) {
        std::memcpy(request + kDataAt, r.data, std::min(r.dataLength, kHidReplyDataBytes));
    }
    link->sequence = static_cast<std::uint8_t>(sequence + 1);

    // A transfer that failed because the link was stopped says so.
    auto failed = [&] {
        if (HidLinkStopped(link)) reply.status = HidExchangeStatus::Stopped;
        return reply;
    };
    if (!WriteReports(link, request, kFrameBytes)) return failed();
    if (bulkOutLength != 0 && !WriteReports(link, static_cast<const std::uint8_t*>(bulkOut), bulkOutLength)) {
        return failed();
    }
    std::uint8_t answer[kFrameBytes] = {};
    const std::uint32_t replyMs = r.command == kHidCmdBeep ? kHidBeepReplyMs : kHidReplyMs;
    if (!ReadReports(link, kFrameBytes, answer, kFrameBytes, nullptr, replyMs)) return failed();

    if (answer[kMarkerAt] != kReplyMarker || answer[kSequenceAt] != sequence ||
        Le16(answer + kCommandAt) != r.command) {
        reply.status = HidExchangeStatus::BadReply;
        return reply;
    }
    if (r.replyData != nullptr && r.replyCapacity != 0) {
        std::memcpy(r.replyData, answer + kDataAt, std::min(r.replyCapacity, kHidReplyDataBytes));
    }
    const std::uint32_t bulkInLength = Le32(answer + kBulkInLengthAt);
    if (bulkInLength != 0 && !ReadReports(link, bulkInLength, static_cast<std::uint8_t*>(bulkIn), bulkInCapacity,
                                          r.bulkInTaken, kHidNextReportMs)) {
        return failed();
    }
    reply.status = HidExchangeStatus::Answered;
    reply.deviceStatus = static_cast<std::int32_t>(Le32(answer + kStatusAt));
    return reply;
}

}  // namespace

HidReply HidExchange(HidLink* link, const HidRequest& r) {
    HidReply reply;
    if (link == nullptr) return reply;
    ExchangeHold hold(*link);
    if (!hold.Held()) {
        reply.status = HidExchangeStatus::Busy;
        return reply;
    }
    // An exchange cut off by a cancelled wait leaves the rest of its reply
    // on its way, which the next one would take for its own: it lets it
    // pass first.
    if (link->outOfStep) DrainStaleReports(link);
    link->outOfStep = false;
    UndoUnlessKept cutOff([link] { link->outOfStep = true; });
    reply = ExchangeHeld(link, r);
    cutOff.Keep();
    return reply;
}

}  // namespace livescan
