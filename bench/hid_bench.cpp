// The library's CPU per HID frame read: one command-1 exchange bringing a
// 92160-byte frame, 1,440 input reports of 65 bytes (and, for scale, the
// same frame in 17-byte and 1025-byte reports).
//
// The device is a replay of prebuilt reports behind a platform of this
// program's own, so that nothing of the simulated platform (its lock and
// handle table per call) is timed: a read is one copy of a ready report, a
// write only notes the request's sequence number. BM_ReplayOnly times that
// device alone for the same reports; the library's share of a frame is the
// difference. The rest of the platform is the null backend's.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "device/hid_exchange.h"
#include "device/hid_link.h"
#include "platform/null/null_platform.h"
#include "platform/platform.h"

namespace livescan {
namespace {

constexpr std::uint32_t kFrameBytes = 92160;
constexpr OsHandle kDevice = 1;

// The reply frame and the frame's bulk run for command 1, cut into input
// reports of `length` bytes, back to back.
class ReplayDevice {
public:
    void Build(std::uint16_t length) {
        length_ = length;
        const std::uint32_t payload = length - 1u;
        std::vector<std::uint8_t> reply(64, 0);
        reply[0] = '@';
        reply[2] = 1;
        std::memcpy(&reply[8], &kFrameBytes, 4);
        std::vector<std::uint8_t> frame(kFrameBytes);
        for (std::uint32_t i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        reports_.clear();
        auto append = [&](const std::vector<std::uint8_t>& run) {
            for (std::size_t at = 0; at < run.size(); at += payload) {
                const std::size_t start = reports_.size();
                reports_.resize(start + length, 0);
                const std::size_t n = std::min<std::size_t>(payload, run.size() - at);
                std::memcpy(&reports_[start + 1], &run[at], n);
            }
        };
        append(reply);
        append(frame);
        count_ = reports_.size() / length;
        next_ = 0;
    }
    // A request frame: the reply echoes its sequence number.
    void Request(const std::uint8_t* report) {
        reports_[2] = report[2];
        next_ = 0;
    }
    bool Read(void* buffer, std::uint32_t length, std::uint32_t& done) {
        if (next_ >= count_ || length != length_) return false;
        std::memcpy(buffer, &reports_[next_ * length_], length_);
        ++next_;
        done = length_;
        return true;
    }
    std::uint16_t Length() const { return length_; }
    std::size_t Count() const { return count_; }
    void Rewind() { next_ = 0; }

private:
    std::vector<std::uint8_t> reports_;
    std::uint16_t length_ = 0;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

ReplayDevice replay;

// The null backend with the replaying device behind one handle: just enough
// for the HID link.
class BenchPlatform final : public null_backend::NullPlatform {
public:
    // A read past the replayed reports is a device that sends nothing more.
    IoStatus Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t, OsHandle,
                  std::uint32_t& done) override {
        done = 0;
        if (handle != kDevice) return IoStatus::Failed;
        return replay.Read(buffer, length, done) ? IoStatus::Done : IoStatus::TimedOut;
    }
    IoStatus Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t, OsHandle,
                   std::uint32_t& done) override {
        done = 0;
        if (handle != kDevice) return IoStatus::Failed;
        const auto* report = static_cast<const std::uint8_t*>(buffer);
        if (report[1] == '!') replay.Request(report);
        done = length;
        return IoStatus::Done;
    }
    bool HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override {
        if (handle != kDevice) return false;
        inputLength = replay.Length();
        outputLength = 65;
        return true;
    }
};

void BM_HidFrameExchange(benchmark::State& state) {
    replay.Build(static_cast<std::uint16_t>(state.range(0)));
    HidLink link;
    link.handle = kDevice;
    if (!PrepareReports(&link)) {
        state.SkipWithError("reports not prepared");
        return;
    }
    std::vector<std::uint8_t> frame(kFrameBytes);
    for (auto _ : state) {
        std::uint32_t taken = 0;
        HidRequest request;
        request.command = kHidCmdFrame;
        request.bulkIn = frame.data();
        request.bulkInCapacity = kFrameBytes;
        request.bulkInTaken = &taken;
        if (!HidExchange(&link, request).Answered(0) || taken != kFrameBytes) {
            state.SkipWithError("frame exchange failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["reports"] = static_cast<double>(replay.Count());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrameBytes);
    Os().Release(link.outputReport);
}
BENCHMARK(BM_HidFrameExchange)->Arg(65)->Arg(17)->Arg(1025);

// The replaying device alone: the same report reads through the platform,
// without the library.
void BM_ReplayOnly(benchmark::State& state) {
    replay.Build(static_cast<std::uint16_t>(state.range(0)));
    std::vector<std::uint8_t> report(replay.Length());
    Platform& os = Os();
    for (auto _ : state) {
        replay.Rewind();
        std::uint32_t done = 0;
        for (std::size_t i = 0; i < replay.Count(); ++i) {
            os.Read(kDevice, report.data(), replay.Length(), kHidNextReportMs, kInvalidHandle, done);
        }
        benchmark::DoNotOptimize(report.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_ReplayOnly)->Arg(65)->Arg(17)->Arg(1025);

}  // namespace

Platform& Os() {
    static BenchPlatform platform;
    return platform;
}

}  // namespace livescan

BENCHMARK_MAIN();
