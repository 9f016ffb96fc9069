#include "sim/sim_hid_device.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"

namespace livescan::sim {

namespace {

constexpr std::uint32_t kFrameBytes = 64;
constexpr std::uint32_t kDataAt = 12;
constexpr std::uint8_t kGarbageByte = 0xEE;
constexpr std::int32_t kNoFinger = -5;
constexpr std::int32_t kUnknownCommand = -1;

std::uint32_t Le32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Counts a one-shot fault down; true when it strikes now.
bool Strikes(int& countdown) {
    return countdown > 0 && --countdown == 0;
}

}  // namespace

const char kSimHidPath[] = "\\\\?\\hid#vid_5a3c&pid_1302#7&sim&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

SimHidCaptureDevice::SimHidCaptureDevice(HidModel model, std::uint16_t inputLength, std::uint16_t outputLength)
    : model_(std::move(model)), inputLength_(inputLength), outputLength_(outputLength) {
}

std::uint16_t SimHidCaptureDevice::InputReportLength() const {
    return inputLength_;
}

std::uint16_t SimHidCaptureDevice::OutputReportLength() const {
    return outputLength_;
}

bool SimHidCaptureDevice::Plugged() {
    std::lock_guard<std::mutex> hold(mutex_);
    return plugged_;
}

// --- model ---

void SimHidCaptureDevice::SetParams(const DeviceParams& params) {
    std::lock_guard<std::mutex> hold(mutex_);
    model_.params = params;
}

void SimHidCaptureDevice::SetFrame(std::vector<std::uint8_t> frame) {
    std::lock_guard<std::mutex> hold(mutex_);
    model_.frame = std::move(frame);
    model_.frameSource = nullptr;
}

void SimHidCaptureDevice::SetFrameSource(FrameSource source) {
    std::lock_guard<std::mutex> hold(mutex_);
    model_.frameSource = std::move(source);
}

void SimHidCaptureDevice::SetFrameStatus(std::int32_t status) {
    std::lock_guard<std::mutex> hold(mutex_);
    model_.frameStatus = status;
}

void SimHidCaptureDevice::SetBeepStatus(std::int32_t status) {
    std::lock_guard<std::mutex> hold(mutex_);
    model_.beepStatus = status;
}

void SimHidCaptureDevice::PutFinger() {
    std::lock_guard<std::mutex> hold(mutex_);
    fingerOn_ = true;
}

void SimHidCaptureDevice::LiftFinger() {
    std::lock_guard<std::mutex> hold(mutex_);
    fingerOn_ = false;
}

// --- faults ---

void SimHidCaptureDevice::FaultReply(HidReplyFault fault, int command) {
    std::lock_guard<std::mutex> hold(mutex_);
    replyFaulty_ = true;
    replyFault_ = fault;
    replyFaultCommand_ = command;
}

void SimHidCaptureDevice::FailRead(int n) {
    std::lock_guard<std::mutex> hold(mutex_);
    failReadIn_ = n;
}

void SimHidCaptureDevice::ShortRead(int n) {
    std::lock_guard<std::mutex> hold(mutex_);
    shortReadIn_ = n;
}

void SimHidCaptureDevice::FailWrite(int n) {
    std::lock_guard<std::mutex> hold(mutex_);
    failWriteIn_ = n;
}

void SimHidCaptureDevice::ShortWrite(int n) {
    std::lock_guard<std::mutex> hold(mutex_);
    shortWriteIn_ = n;
}

void SimHidCaptureDevice::MisstateBulk(std::int32_t delta) {
    std::lock_guard<std::mutex> hold(mutex_);
    bulkDelta_ = delta;
}

void SimHidCaptureDevice::UnplugAfterReports(int reads) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (reads > 0) {
            unplugIn_ = reads;
            return;
        }
        plugged_ = false;
        unplugIn_ = -1;
        Forget();
    }
    SimPlatform::Instance().DevicesChanged();
}

void SimHidCaptureDevice::Unplug() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        plugged_ = false;
        unplugIn_ = -1;
        Forget();
    }
    SimPlatform::Instance().DevicesChanged();
}

void SimHidCaptureDevice::Replug() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        plugged_ = true;
        Forget();
    }
    SimPlatform::Instance().DevicesChanged();
}

void SimHidCaptureDevice::SetSilent(bool silent) {
    std::lock_guard<std::mutex> hold(mutex_);
    silent_ = silent;
}

void SimHidCaptureDevice::FallSilentAfterReports(int reads) {
    std::lock_guard<std::mutex> hold(mutex_);
    silentIn_ = reads;
    if (reads <= 0) {
        silent_ = true;
        input_.clear();
    }
}

void SimHidCaptureDevice::StallFrames(int every) {
    std::lock_guard<std::mutex> hold(mutex_);
    stallEvery_ = every;
}

void SimHidCaptureDevice::SetGarbage(bool garbage) {
    std::lock_guard<std::mutex> hold(mutex_);
    garbage_ = garbage;
}

void SimHidCaptureDevice::HoldReads() {
    std::lock_guard<std::mutex> hold(mutex_);
    holdNext_ = true;
}

void SimHidCaptureDevice::WaitForHeldRead() {
    std::unique_lock<std::mutex> lock(mutex_);
    heldChanged_.wait(lock, [this] { return held_; });
}

void SimHidCaptureDevice::ReleaseReads() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        holdNext_ = false;
        held_ = false;
    }
    heldChanged_.notify_all();
}

void SimHidCaptureDevice::SendUnprompted(const std::vector<std::uint8_t>& run) {
    std::lock_guard<std::mutex> hold(mutex_);
    QueueRun(run.data(), run.size());
}

void SimHidCaptureDevice::OnRequest(std::function<void(const HidRequestRecord&)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    hook_ = std::move(hook);
}

// --- record ---

std::vector<HidRequestRecord> SimHidCaptureDevice::Requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

void SimHidCaptureDevice::ClearRequests() {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.clear();
    outputReports_.clear();
}

std::vector<std::vector<std::uint8_t>> SimHidCaptureDevice::OutputReports() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return outputReports_;
}

std::uint64_t SimHidCaptureDevice::InputReportsRead() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return inputReportsRead_;
}

std::size_t SimHidCaptureDevice::PendingInputReports() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return input_.size();
}

std::vector<std::uint8_t> SimHidCaptureDevice::BeepsHeard() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return beeps_;
}

int SimHidCaptureDevice::FramesServed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return framesServed_;
}

// --- reports ---

IoStatus SimHidCaptureDevice::WriteReport(const std::uint8_t* report, std::uint32_t length, std::uint32_t& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    done = 0;
    if (!plugged_) return IoStatus::Closed;
    if (Strikes(failWriteIn_)) return IoStatus::Failed;
    if (Strikes(shortWriteIn_)) {
        done = length > 0 ? length - 1 : 0;
        return IoStatus::Done;
    }
    // The HID driver takes only whole reports of the declared length, and
    // the device declares no report IDs.
    if (report == nullptr || length != outputLength_ || report[0] != 0) return IoStatus::Failed;
    outputReports_.emplace_back(report, report + length);
    done = length;
    TakePayload(lock, report + 1, length - 1u);
    return IoStatus::Done;
}

void SimHidCaptureDevice::TakePayload(std::unique_lock<std::mutex>& lock, const std::uint8_t* bytes,
                                      std::uint32_t count) {
    // Each run starts in a report of its own: what the last report of a run
    // carries beyond the run is padding.
    if (receiving_ == Receiving::Frame) {
        const std::uint32_t n = std::min(count, kFrameBytes - frameBytes_);
        std::memcpy(frame_.data() + frameBytes_, bytes, n);
        frameBytes_ += n;
        if (frameBytes_ < kFrameBytes) return;
        frameBytes_ = 0;
        pending_ = HidRequestRecord{};
        pending_.marker = frame_[0];
        pending_.sequence = frame_[1];
        pending_.command = static_cast<std::uint16_t>(frame_[2] | (frame_[3] << 8));
        pending_.bulkInCapacity = Le32(&frame_[4]);
        pending_.bulkOutLength = Le32(&frame_[8]);
        std::memcpy(pending_.data.data(), &frame_[kDataAt], pending_.data.size());
        if (pending_.bulkOutLength != 0) {
            receiving_ = Receiving::BulkOut;
            return;
        }
    } else {
        const std::size_t n = std::min<std::size_t>(count, pending_.bulkOutLength - pending_.bulkOut.size());
        pending_.bulkOut.insert(pending_.bulkOut.end(), bytes, bytes + n);
        if (pending_.bulkOut.size() < pending_.bulkOutLength) return;
        receiving_ = Receiving::Frame;
    }

    const HidRequestRecord request = pending_;
    // The record is the tests' (a few thousand commands at most): a device
    // that runs for hours, as behind the capture service, keeps the latest
    // only, so that its memory stays bounded.
    if (requests_.size() >= kKeptRequests)
        requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(kKeptRequests / 2));
    requests_.push_back(request);
    if (hook_) {
        auto hook = hook_;
        lock.unlock();
        hook(request);
        lock.lock();
    }
    Answer(request);
}

void SimHidCaptureDevice::Answer(const HidRequestRecord& request) {
    // A frame without the request marker is not a request; silence.
    if (silent_ || !plugged_ || request.marker != '!') return;
    std::uint8_t reply[kFrameBytes] = {};
    if (garbage_) {
        std::memset(reply, kGarbageByte, sizeof reply);
        QueueRun(reply, sizeof reply);
        return;
    }

    std::int32_t status = 0;
    const std::vector<std::uint8_t>* bulk = nullptr;
    std::uint8_t* data = reply + kDataAt;
    switch (request.command) {
    case 0: std::memcpy(data + 8, &model_.params, sizeof(DeviceParams)); break;
    case 1:
        ++framesServed_;
        if (model_.frameSource) drawn_ = model_.frameSource(framesServed_);
        bulk = model_.frameSource ? &drawn_ : &model_.frame;
        status = model_.frameStatus;
        break;
    case 2: status = fingerOn_ ? model_.fingerStatus : kNoFinger; break;
    case 3:
        beeps_.push_back(request.data[0]);
        status = model_.beepStatus;
        break;
    case 5:
        data[0] = static_cast<std::uint8_t>(model_.info.size());
        std::memcpy(data + 1, model_.info.data(), model_.info.size());
        break;
    default: status = kUnknownCommand; break;
    }
    const std::uint32_t announced = bulk != nullptr ? static_cast<std::uint32_t>(bulk->size()) : 0;
    reply[0] = '@';
    reply[1] = request.sequence;
    reply[2] = static_cast<std::uint8_t>(request.command);
    reply[3] = static_cast<std::uint8_t>(request.command >> 8);
    PutLe32(reply + 4, static_cast<std::uint32_t>(status));
    PutLe32(reply + 8, announced);
    if (replyFaulty_ && (replyFaultCommand_ < 0 || replyFaultCommand_ == request.command)) {
        replyFaulty_ = false;
        switch (replyFault_) {
        case HidReplyFault::WrongSequence: reply[1] = static_cast<std::uint8_t>(request.sequence - 1); break;
        case HidReplyFault::WrongMarker: reply[0] = '!'; break;
        case HidReplyFault::WrongCommand: reply[2] = static_cast<std::uint8_t>(request.command + 1); break;
        }
    }
    QueueRun(reply, sizeof reply);

    if (announced == 0 && bulkDelta_ <= 0) return;
    std::vector<std::uint8_t> run = bulk != nullptr ? *bulk : std::vector<std::uint8_t>();
    if (bulkDelta_ != 0) {
        const std::int64_t size = std::max<std::int64_t>(0, static_cast<std::int64_t>(run.size()) + bulkDelta_);
        run.resize(static_cast<std::size_t>(size), kGarbageByte);
        bulkDelta_ = 0;
    }
    // A stalled frame: half its run comes, the rest is lost on the way.
    if (request.command == 1 && stallEvery_ > 0 && ++framesAnswered_ % stallEvery_ == 0) run.resize(run.size() / 2);
    QueueRun(run.data(), run.size());
}

void SimHidCaptureDevice::QueueRun(const std::uint8_t* bytes, std::size_t length) {
    const std::size_t payload = inputLength_ - 1u;
    for (std::size_t at = 0; at < length; at += payload) {
        std::vector<std::uint8_t> report(inputLength_, 0);
        const std::size_t n = std::min(payload, length - at);
        std::memcpy(report.data() + 1, bytes + at, n);
        input_.push_back(std::move(report));
    }
}

IoStatus SimHidCaptureDevice::ReadReport(std::uint8_t* report, std::uint32_t length, std::uint32_t& done,
                                         const Stopped& stopped) {
    bool unplugged = false;
    const IoStatus status = TakeReport(report, length, done, stopped, unplugged);
    // Unplugged as the report was asked for: the system tells of it.
    if (unplugged) SimPlatform::Instance().DevicesChanged();
    return status;
}

IoStatus SimHidCaptureDevice::TakeReport(std::uint8_t* report, std::uint32_t length, std::uint32_t& done,
                                         const Stopped& stopped, bool& unplugged) {
    std::unique_lock<std::mutex> lock(mutex_);
    done = 0;
    if (holdNext_) {
        holdNext_ = false;
        held_ = true;
        heldChanged_.notify_all();
        while (held_ && !(stopped && stopped())) heldChanged_.wait_for(lock, std::chrono::milliseconds(1));
        if (held_) {
            held_ = false;
            return IoStatus::Cancelled;
        }
    }
    if (!plugged_) return IoStatus::Closed;
    if (unplugIn_ == 0) {
        plugged_ = false;
        unplugIn_ = -1;
        Forget();
        unplugged = true;
        return IoStatus::Closed;
    }
    if (Strikes(failReadIn_)) return IoStatus::Failed;
    if (silentIn_ == 0) {
        silentIn_ = -1;
        silent_ = true;
        input_.clear();
    }
    const bool cutShort = Strikes(shortReadIn_);
    // Nothing to send: a real device sends nothing, and the read waits out
    // its time.
    if (report == nullptr) return IoStatus::Failed;
    if (input_.empty()) return IoStatus::TimedOut;
    const std::vector<std::uint8_t>& next = input_.front();
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(length, next.size()));
    if (cutShort && n > 0) --n;
    std::memcpy(report, next.data(), n);
    done = n;
    input_.pop_front();
    ++inputReportsRead_;
    if (unplugIn_ > 0) --unplugIn_;
    if (silentIn_ > 0) --silentIn_;
    return IoStatus::Done;
}

void SimHidCaptureDevice::Forget() {
    input_.clear();
    receiving_ = Receiving::Frame;
    frameBytes_ = 0;
    pending_ = HidRequestRecord{};
}

// --- ready-made ---

HidModel MakeHidModel(const DeviceParams& params, std::uint32_t seed) {
    HidModel model;
    model.params = params;
    // An information block whose serial text is "7654321" + "HIDX".
    std::memcpy(model.info.data(), "QMR528H", 7);
    std::memcpy(&model.info[10], "7654321", 7);
    std::memcpy(&model.info[26], "HIDX", 4);
    model.info[50] = 0x5A;
    model.frame = PatternFrame(params.imageSize, seed);
    return model;
}

HidModel StandardHidModel() {
    return MakeHidModel(MakeParams(kSensor256x360, 256, 360, 500, 500));
}

std::shared_ptr<SimHidCaptureDevice> PlugHidDevice(HidModel model, std::uint16_t inputLength,
                                                   std::uint16_t outputLength, const std::string& path,
                                                   std::uint16_t vendorId, std::uint16_t productId,
                                                   const std::string& serial) {
    auto device = std::make_shared<SimHidCaptureDevice>(std::move(model), inputLength, outputLength);
    HidInterface entry;
    entry.path = path;
    entry.serial = serial;
    entry.vendorId = vendorId;
    entry.productId = productId;
    entry.device = device;
    SimPlatform::Instance().AddHid(std::move(entry));
    return device;
}

void PlugForeignHidDevice(const std::string& path, std::uint16_t vendorId, std::uint16_t productId) {
    HidInterface entry;
    entry.path = path;
    entry.vendorId = vendorId;
    entry.productId = productId;
    SimPlatform::Instance().AddHid(std::move(entry));
}

}  // namespace livescan::sim
