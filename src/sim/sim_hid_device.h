// A simulated capture device in its HID form.
//
// The simulated platform routes a HID handle's report reads and writes to a
// `SimHidEndpoint`. `SimHidCaptureDevice` is the maker's device: it speaks the
// command and reply frames carried in reports, answers from a configurable
// model, records what it was sent, and fails on demand.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_params.h"
#include "platform/sim/sim_endpoints.h"
#include "sim/frame_source.h"

namespace livescan::sim {

// One request frame as the device received it, with its bulk-out run.
struct HidRequestRecord {
    std::uint8_t marker = 0;
    std::uint8_t sequence = 0;
    std::uint16_t command = 0;
    std::uint32_t bulkInCapacity = 0;
    std::uint32_t bulkOutLength = 0;
    std::array<std::uint8_t, 52> data{};
    std::vector<std::uint8_t> bulkOut;
};

struct HidModel {
    DeviceParams params{};                // command 0: reply data bytes 8 to 35
    std::array<std::uint8_t, 51> info{};  // command 5: DeviceInfo bytes 0 to 50, at reply data 1 to 51
    std::vector<std::uint8_t> frame;      // command 1: the bulk-in run, any bytes
    FrameSource frameSource;              // when set, command 1's run is drawn from here instead
    std::int32_t frameStatus = 0;
    std::int32_t beepStatus = 0;    // 0: the beeper sounded
    std::int32_t fingerStatus = 1;  // with a finger on the sensor; -5 without
};

// What is wrong with the next reply frame.
enum class HidReplyFault { WrongSequence, WrongMarker, WrongCommand };

class SimHidCaptureDevice final : public SimHidEndpoint {
public:
    SimHidCaptureDevice(HidModel model, std::uint16_t inputLength = 65, std::uint16_t outputLength = 65);

    std::uint16_t InputReportLength() const override;
    std::uint16_t OutputReportLength() const override;
    IoStatus WriteReport(const std::uint8_t* report, std::uint32_t length, std::uint32_t& done) override;
    IoStatus ReadReport(std::uint8_t* report, std::uint32_t length, std::uint32_t& done,
                        const Stopped& stopped) override;
    bool Plugged() override;

    // --- model ---
    void SetParams(const DeviceParams& params);
    void SetFrame(std::vector<std::uint8_t> frame);  // drops a frame source
    void SetFrameSource(FrameSource source);
    void SetFrameStatus(std::int32_t status);
    void SetBeepStatus(std::int32_t status);
    void PutFinger();
    void LiftFinger();

    // --- faults ---
    // The next reply frame (to `command`, or to any command when -1) is wrong.
    void FaultReply(HidReplyFault fault, int command = -1);
    // The nth report read or write from now (1 = the next one) fails, or
    // moves one byte less than a whole report; the report is not taken.
    void FailRead(int n);
    void ShortRead(int n);
    void FailWrite(int n);
    void ShortWrite(int n);
    // The next bulk-in run carries `delta` bytes more (or fewer) than its
    // reply frame announces.
    void MisstateBulk(std::int32_t delta);
    // Unplugged once `reads` more input reports have been read (0: now);
    // from then on every transfer fails. Each plug and unplug is told to the
    // simulated platform's device watches.
    void UnplugAfterReports(int reads);
    void Unplug();
    void Replug();
    // Takes requests and never answers: a read finds nothing and waits its
    // time out on the virtual clock.
    void SetSilent(bool silent);
    // Falls silent once `reads` more input reports have been read: what it
    // had still to send never comes, and it answers nothing more.
    void FallSilentAfterReports(int reads);
    // Every `every`th frame (command 1) is cut off: the reply frame and half
    // the frame's reports come, the rest never does. 0: none.
    void StallFrames(int every);
    // Answers every request with a frame of garbage.
    void SetGarbage(bool garbage);
    // The next report read blocks until ReleaseReads() or its stop;
    // WaitForHeldRead() returns once a reader is blocked there.
    void HoldReads();
    void WaitForHeldRead();
    void ReleaseReads();
    // Sends `run` as input reports without being asked, as a device that
    // has fallen out of step would.
    void SendUnprompted(const std::vector<std::uint8_t>& run);
    // Runs on the writer's thread as each request frame (and its bulk-out
    // run) has arrived, before the device answers it.
    void OnRequest(std::function<void(const HidRequestRecord&)> hook);

    // --- record ---
    std::vector<HidRequestRecord> Requests() const;
    void ClearRequests();
    std::vector<std::vector<std::uint8_t>> OutputReports() const;  // as written
    std::uint64_t InputReportsRead() const;
    std::size_t PendingInputReports() const;
    std::vector<std::uint8_t> BeepsHeard() const;  // low byte of each beep value
    int FramesServed() const;

private:
    enum class Receiving { Frame, BulkOut };

    mutable std::mutex mutex_;
    std::condition_variable heldChanged_;
    HidModel model_;
    const std::uint16_t inputLength_;
    const std::uint16_t outputLength_;
    bool fingerOn_ = false;

    // Request being received.
    Receiving receiving_ = Receiving::Frame;
    std::array<std::uint8_t, 64> frame_{};
    std::uint32_t frameBytes_ = 0;
    HidRequestRecord pending_;

    std::deque<std::vector<std::uint8_t>> input_;  // reports waiting for the host

    bool plugged_ = true;
    int unplugIn_ = -1;
    int failReadIn_ = 0;
    int shortReadIn_ = 0;
    int failWriteIn_ = 0;
    int shortWriteIn_ = 0;
    bool replyFaulty_ = false;
    HidReplyFault replyFault_ = HidReplyFault::WrongSequence;
    int replyFaultCommand_ = -1;
    std::int32_t bulkDelta_ = 0;
    bool silent_ = false;
    int silentIn_ = -1;
    int stallEvery_ = 0;
    int framesAnswered_ = 0;
    bool garbage_ = false;
    bool holdNext_ = false;
    bool held_ = false;
    std::function<void(const HidRequestRecord&)> hook_;

    static constexpr std::size_t kKeptRequests = std::size_t{1} << 14;  // the latest, at most
    std::vector<HidRequestRecord> requests_;
    std::vector<std::vector<std::uint8_t>> outputReports_;
    std::uint64_t inputReportsRead_ = 0;
    std::vector<std::uint8_t> beeps_;
    int framesServed_ = 0;
    std::vector<std::uint8_t> drawn_;  // the frame source's latest frame

    IoStatus TakeReport(std::uint8_t* report, std::uint32_t length, std::uint32_t& done, const Stopped& stopped,
                        bool& unplugged);
    void TakePayload(std::unique_lock<std::mutex>& lock, const std::uint8_t* bytes, std::uint32_t count);
    void Answer(const HidRequestRecord& request);
    void QueueRun(const std::uint8_t* bytes, std::size_t length);
    void Forget();
};

// Ready-made models and devices. The default HID device path.
extern const char kSimHidPath[];
// A model for `params`: an information block with a serial text, and a
// deterministic pattern frame of imageSize bytes.
HidModel MakeHidModel(const DeviceParams& params, std::uint32_t seed = 1);
// The 256 x 360 sensor at 500 dpi.
HidModel StandardHidModel();
// Adds the maker's device on a HID interface (vendor 0x5A3C, product 0x1302
// unless told otherwise).
// `serial` is the serial number the list gives its USB device (none when empty).
std::shared_ptr<SimHidCaptureDevice> PlugHidDevice(HidModel model, std::uint16_t inputLength = 65,
                                                   std::uint16_t outputLength = 65,
                                                   const std::string& path = kSimHidPath,
                                                   std::uint16_t vendorId = 0x5A3C, std::uint16_t productId = 0x1302,
                                                   const std::string& serial = "");
// Adds a HID interface of another maker: it opens and answers attributes,
// and every report transfer on it fails.
void PlugForeignHidDevice(const std::string& path, std::uint16_t vendorId, std::uint16_t productId);

}  // namespace livescan::sim
