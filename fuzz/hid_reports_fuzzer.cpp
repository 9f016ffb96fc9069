// A HID device whose report lengths and input reports come from the input.
// It assembles the request frames the library writes and answers them as
// the input says: a reply frame that echoes the request or spoils marker,
// sequence or command, any status, a bulk length that matches the offer or
// not, a bulk run that is shorter than announced; or a raw report, a failed
// or short read, a failed write, an unplug.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "harness.h"
#include "sim/sim_hid_device.h"
#include "platform/sim/sim_platform.h"

namespace livescan::fuzz {
namespace {

constexpr std::uint32_t kFrameBytes = 64;
constexpr std::uint32_t kDataAt = 12;
// A bulk run carries at most this much; beyond it the device falls silent
// and the next reads take input again.
constexpr std::uint32_t kMostBulkCarried = 200000;
// Reports one input may move before the device goes away: a few frames of
// 2-byte reports (92160 a frame), many of the usual sizes. Beyond it an
// input only repeats what it did, at a cost that would starve the rest.
constexpr std::uint32_t kMostReportsPerInput = 250000;

std::uint16_t ReportLength(FuzzInput& in) {
    const std::uint8_t choice = in.Byte();
    switch (choice % 8) {
    case 0: return 65;
    case 1: return 2;
    case 2: return 3;
    case 3: return 64;
    case 4: return 1025;
    case 5: return in.U16();
    case 6: return static_cast<std::uint16_t>(choice >> 3);  // 0 to 31, refused below 2
    default: return 4097;
    }
}

class FuzzHidDevice final : public sim::SimHidEndpoint {
public:
    FuzzHidDevice(FuzzInput& in, std::uint16_t inputLength, std::uint16_t outputLength)
        : in_(in), inputLength_(inputLength), outputLength_(outputLength) {}

    std::uint16_t InputReportLength() const override { return inputLength_; }
    std::uint16_t OutputReportLength() const override { return outputLength_; }
    bool Plugged() override { return plugged_; }

    IoStatus WriteReport(const std::uint8_t* report, std::uint32_t length, std::uint32_t& done) override {
        done = 0;
        if (!plugged_ || report == nullptr || !WithinBudget() || length != outputLength_) return IoStatus::Failed;
        if (failNextWrite_) {
            failNextWrite_ = false;
            return IoStatus::Failed;
        }
        done = length;
        if (length < 2) return IoStatus::Done;
        // A run starts in a report of its own: bytes of a report beyond the
        // 64-byte frame are padding.
        const std::uint32_t n = std::min(length - 1u, kFrameBytes - frameBytes_);
        std::memcpy(frame_ + frameBytes_, report + 1, n);
        frameBytes_ += n;
        if (frameBytes_ == kFrameBytes) {
            frameBytes_ = 0;
            sequence_ = frame_[1];
            command_ = static_cast<std::uint16_t>(frame_[2] | (frame_[3] << 8));
            offered_ = static_cast<std::uint32_t>(frame_[4]) | (frame_[5] << 8) | (frame_[6] << 16) |
                       (static_cast<std::uint32_t>(frame_[7]) << 24);
            if (command_ == 1) PoisonFrameBuffers();
        }
        return IoStatus::Done;
    }

    IoStatus ReadReport(std::uint8_t* report, std::uint32_t length, std::uint32_t& done, const sim::Stopped&) override {
        done = 0;
        if (!plugged_ || report == nullptr || !WithinBudget()) return IoStatus::Failed;
        if (queue_.empty()) {
            const std::uint8_t control = in_.Byte();
            if (in_.Spent()) {
                plugged_ = false;
                MarkPeerGone();
                return IoStatus::Failed;
            }
            switch (control % 8) {
            case 0: return IoStatus::TimedOut;  // nothing to send: the read waits out its time
            case 1:
                std::memset(report, 0, length);
                done = length > 0 ? length - 1 : 0;
                return IoStatus::Done;
            case 2:
                report[0] = 0;
                if (length > 1) {
                    in_.Take(report + 1, length - 1);
                    Scrub(report + 1, length - 1);
                }
                done = length;
                return IoStatus::Done;
            case 3: plugged_ = false; return IoStatus::Failed;
            case 4: failNextWrite_ = true; [[fallthrough]];
            default: Reply(control); break;
            }
        }
        // The next report of the front run; its last report is padded.
        std::memset(report, 0, length);
        std::vector<std::uint8_t>& run = queue_.front();
        const std::size_t payload = length > 1 ? length - 1 : 0;
        const std::size_t n = std::min(payload, run.size() - runAt_);
        if (n > 0) std::memcpy(report + 1, run.data() + runAt_, n);
        runAt_ += n;
        if (runAt_ >= run.size() || payload == 0) {
            queue_.pop_front();
            runAt_ = 0;
        }
        done = length;
        return IoStatus::Done;
    }

private:
    bool WithinBudget() {
        if (++reports_ <= kMostReportsPerInput) return true;
        plugged_ = false;
        MarkPeerGone();
        return false;
    }

    FuzzInput& in_;
    std::uint32_t reports_ = 0;
    const std::uint16_t inputLength_;
    const std::uint16_t outputLength_;
    bool plugged_ = true;
    bool failNextWrite_ = false;
    std::uint8_t frame_[kFrameBytes] = {};
    std::uint32_t frameBytes_ = 0;
    std::uint8_t sequence_ = 0;
    std::uint16_t command_ = 0;
    std::uint32_t offered_ = 0;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::size_t runAt_ = 0;

    std::int32_t Status(std::uint8_t choice) {
        switch (choice % 4) {
        case 0: return 0;
        case 1: return command_ == 2 ? -5 : 1;
        case 2: return -1;
        default: return static_cast<std::int32_t>(in_.U32());
        }
    }

    void Reply(std::uint8_t control) {
        std::vector<std::uint8_t> reply(kFrameBytes, 0);
        reply[0] = (control & 0x08) ? in_.Byte() : '@';
        reply[1] = (control & 0x10) ? static_cast<std::uint8_t>(sequence_ + in_.Byte()) : sequence_;
        const std::uint16_t command = (control & 0x20) ? in_.U16() : command_;
        reply[2] = static_cast<std::uint8_t>(command);
        reply[3] = static_cast<std::uint8_t>(command >> 8);
        const std::uint8_t choice = in_.Byte();
        const std::uint32_t status = static_cast<std::uint32_t>(Status(choice));
        for (int i = 0; i < 4; ++i) reply[4 + i] = static_cast<std::uint8_t>(status >> (8 * i));

        std::uint32_t bulk = command_ == 1 ? offered_ : 0;
        switch ((choice >> 2) % 8) {
        case 1: bulk = offered_; break;
        case 2: bulk = offered_ + in_.Byte(); break;
        case 3: bulk = offered_ - std::min<std::uint32_t>(offered_, in_.Byte() + 1u); break;
        case 4: bulk = in_.U32(); break;
        case 5: bulk = in_.U16(); break;
        case 6: bulk = 0xFFFFFFFFu; break;
        default: break;
        }
        for (int i = 0; i < 4; ++i) reply[8 + i] = static_cast<std::uint8_t>(bulk >> (8 * i));

        std::uint8_t* data = reply.data() + kDataAt;
        if (command_ == 0 && (choice & 0x80) == 0) {
            const DeviceParams p = ParamsFromInput(in_, in_.Byte());
            std::memcpy(data + 8, &p, sizeof p);
        } else if (command_ == 0 || command_ == 5) {
            in_.Take(data, kFrameBytes - kDataAt);
        }
        Scrub(reply.data(), reply.size());
        queue_.push_back(std::move(reply));

        std::uint32_t carried = std::min(bulk, kMostBulkCarried);
        if (control & 0x40) carried = std::min<std::uint32_t>(carried, in_.U16());
        if (carried > 0) {
            std::vector<std::uint8_t> run(carried);
            FrameBytesFromInput(in_, run.data(), run.size());
            queue_.push_back(std::move(run));
        }
    }
};

}  // namespace
}  // namespace livescan::fuzz

using namespace livescan;
using namespace livescan::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    StartInput();
    const std::uint8_t layout = in.Byte();
    const std::uint16_t inputLength = ReportLength(in);
    const std::uint16_t outputLength = ReportLength(in);
    if (layout & 1) sim::PlugForeignHidDevice("\\\\?\\hid#vid_046d&pid_c077#1", 0x046D, 0xC077);
    sim::HidInterface entry;
    entry.path = sim::kSimHidPath;
    entry.vendorId = 0x5A3C;
    entry.productId = (layout & 2) ? 0x1303 : 0x1302;
    entry.capsFail = (layout & 0x1C) == 0x1C;
    entry.device = std::make_shared<FuzzHidDevice>(in, inputLength, outputLength);
    sim::SimPlatform::Instance().AddHid(entry);
    RunScript(in, 24);
    FinishInput();
    return 0;
}
