#include "sim/sim_storage_device.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "device/proxy_protocol.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_proxy_service.h"

namespace livescan::sim {

namespace {

constexpr std::uint32_t kChunkBytes = 65536;

void CopyText(std::uint8_t* destination, std::size_t size, const char* text) {
    std::memset(destination, 0, size);
    std::memcpy(destination, text, std::min(size, std::strlen(text)));
}

StorageModel BaseModel() {
    StorageModel model;
    // Standard INQUIRY answer: direct-access device, removable, SPC-2, with
    // the maker's vendor text at bytes 8 to 16.
    model.inquiry[0] = 0x00;
    model.inquiry[1] = 0x80;
    model.inquiry[2] = 0x04;
    model.inquiry[3] = 0x02;
    model.inquiry[4] = 31;
    std::memcpy(&model.inquiry[8], "BRENNOVAX QMR528P ", 18);
    std::memcpy(&model.inquiry[26], "LIVESCAN", 6);
    std::memcpy(&model.inquiry[32], "1.00", 4);
    // An information block whose serial text is "1234567" + "ABCD".
    CopyText(model.info.data(), 10, "QMR528P");
    std::memcpy(&model.info[10], "1234567", 7);
    std::memcpy(&model.info[26], "ABCD", 4);
    return model;
}

}  // namespace

DeviceParams MakeParams(std::uint16_t sensorKind, std::uint16_t width, std::uint16_t height, std::uint16_t xDpi,
                        std::uint16_t yDpi, bool flipRows) {
    DeviceParams p{};
    std::memcpy(p.magic, "RZQM", 4);
    p.sensorKind = sensorKind;
    p.width = width;
    p.height = height;
    p.xResolution = xDpi;
    p.yResolution = yDpi;
    p.bitsPerPixel = 8;
    p.flipRows = flipRows ? 1 : 0;
    p.imageSize = static_cast<std::uint32_t>(width) * height;
    return p;
}

std::vector<std::uint8_t> PatternFrame(std::uint32_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> frame(bytes);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& b : frame) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return frame;
}

StorageModel Fpc1011cModel(bool flipRows) {
    StorageModel model = BaseModel();
    CopyText(model.product.data(), model.product.size(), flipRows ? "QIRA-FPC1011C-01-0001" : "QIRA-FPC1011C-00-0001");
    model.frame[0] = PatternFrame(30400);
    model.frame[1] = model.frame[0];
    return model;
}

StorageModel ParamsModel(const DeviceParams& bank1, const DeviceParams* bank0) {
    StorageModel model = BaseModel();
    CopyText(model.product.data(), model.product.size(), "QIRA-QMR528P-0100");
    model.bank[1] = bank1;
    model.bank[0] = bank0 != nullptr ? *bank0 : bank1;
    model.frame[0] = PatternFrame(bank1.imageSize);
    model.frame[1] = model.frame[0];
    return model;
}

UsbIdentity UsbDevice(std::uint16_t vendor, std::uint16_t product, const std::string& serial) {
    UsbIdentity usb;
    usb.vendor = vendor;
    usb.product = product;
    usb.serial = serial;
    return usb;
}

UsbIdentity MakersStorageUsb(const std::string& serial) {
    return UsbDevice(0x5A3C, 0x0101, serial);
}

const char kSimStoragePath[] = "\\\\?\\usbstor#disk&ven_qira#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

namespace {

std::shared_ptr<SimStorageDevice> PlugOn(StorageModel model, const std::string& path, InterfaceClass cls,
                                         OpenStatus open, const std::string& usbSerial) {
    auto device = std::make_shared<SimStorageDevice>(std::move(model));
    StorageInterface entry;
    entry.path = path;
    entry.usb = MakersStorageUsb(usbSerial);
    entry.openResult = open;
    entry.device = device;
    SimPlatform::Instance().AddStorage(cls, std::move(entry));
    return device;
}

}  // namespace

std::shared_ptr<SimStorageDevice> PlugStorageDevice(StorageModel model, const std::string& path, InterfaceClass cls,
                                                    const std::string& usbSerial) {
    return PlugOn(std::move(model), path, cls, OpenStatus::Ok, usbSerial);
}

std::shared_ptr<SimStorageDevice> PlugRefusedStorageDevice(StorageModel model, const std::string& path,
                                                           InterfaceClass cls, const std::string& usbSerial) {
    return PlugOn(std::move(model), path, cls, OpenStatus::AccessDenied, usbSerial);
}

ProxiedStorage PlugProxiedStorageDevice(StorageModel model, const std::string& path, InterfaceClass cls,
                                        const std::string& usbSerial) {
    ProxiedStorage proxied;
    proxied.device = PlugOn(std::move(model), path, cls, OpenStatus::AccessDenied, usbSerial);
    proxied.service = SimProxyService::Start(kProxyPipeName);
    return proxied;
}

SimStorageDevice::SimStorageDevice(StorageModel model) : model_(std::move(model)) {
}

StorageModel& SimStorageDevice::Model() {
    return model_;
}

void SimStorageDevice::SetFrame(std::vector<std::uint8_t> frame) {
    std::lock_guard<std::mutex> hold(mutex_);
    model_.frame[1] = frame;
    model_.frame[0] = std::move(frame);
    model_.frameSource = nullptr;
}

void SimStorageDevice::SetFrameSource(FrameSource source) {
    std::lock_guard<std::mutex> hold(mutex_);
    model_.frameSource = std::move(source);
    drawn_.clear();
}

void SimStorageDevice::FailCommand(int n) {
    std::lock_guard<std::mutex> hold(mutex_);
    failIn_ = n;
}

void SimStorageDevice::UnplugAfter(int commands) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (commands > 0) {
            unplugIn_ = commands;
            return;
        }
        plugged_ = false;
        unplugIn_ = -1;
    }
    SimPlatform::Instance().DevicesChanged();
}

void SimStorageDevice::Unplug() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        plugged_ = false;
        unplugIn_ = -1;
        replugAt_.reset();
    }
    SimPlatform::Instance().DevicesChanged();
}

void SimStorageDevice::Replug() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        plugged_ = true;
        replugAt_.reset();
    }
    SimPlatform::Instance().DevicesChanged();
}

void SimStorageDevice::ReplugAt(std::uint32_t tick) {
    std::lock_guard<std::mutex> hold(mutex_);
    replugAt_ = tick;
}

bool SimStorageDevice::PluggedLocked() {
    if (!plugged_ && replugAt_ && static_cast<std::int32_t>(SimPlatform::Instance().Now() - *replugAt_) >= 0) {
        plugged_ = true;
        replugAt_.reset();
        plugChanged_ = true;
    }
    return plugged_;
}

bool SimStorageDevice::TakePlugChange() {
    const bool changed = plugChanged_;
    plugChanged_ = false;
    return changed;
}

bool SimStorageDevice::Plugged() {
    bool plugged = false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        plugged = PluggedLocked();
        changed = TakePlugChange();
    }
    if (changed) SimPlatform::Instance().DevicesChanged();
    return plugged;
}

void SimStorageDevice::SetCloseFails(bool fails) {
    std::lock_guard<std::mutex> hold(mutex_);
    closeFails_ = fails;
}

bool SimStorageDevice::CloseFails() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return closeFails_;
}

void SimStorageDevice::FailCode(std::uint8_t code, bool fails) {
    std::lock_guard<std::mutex> hold(mutex_);
    failCode_[code] = fails;
}

std::vector<ScsiRecord> SimStorageDevice::Requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

void SimStorageDevice::ClearRequests() {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.clear();
}

std::vector<std::uint8_t> SimStorageDevice::BeepsHeard() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return beeps_;
}

int SimStorageDevice::FramesServed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return framesServed_;
}

void SimStorageDevice::OnCommand(std::function<void(const ScsiRequest&)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    onCommand_ = std::move(hook);
}

ScsiAnswer SimStorageDevice::Execute(const ScsiRequest& request, const Stopped& stopped) {
    std::function<void(const ScsiRequest&)> hook;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        hook = onCommand_;
    }
    if (hook) hook(request);
    std::unique_lock<std::mutex> lock(mutex_);
    if (holdNext_) {
        holdNext_ = false;
        held_ = true;
        heldChanged_.notify_all();
        // Held in flight until released, or until the command's stop.
        while (held_ && !(stopped && stopped())) heldChanged_.wait_for(lock, std::chrono::milliseconds(1));
        if (held_) {
            held_ = false;
            return ScsiAnswer{IoStatus::Cancelled, 0};
        }
    }
    const ScsiAnswer answer = Serve(request);
    const bool changed = TakePlugChange();
    lock.unlock();
    // Plugged in or out as it served the command: the system tells of it.
    if (changed) SimPlatform::Instance().DevicesChanged();
    return answer;
}

ScsiAnswer SimStorageDevice::Serve(const ScsiRequest& request) {
    const ScsiAnswer failed{IoStatus::Failed, 0};
    if (!PluggedLocked()) return failed;
    if (unplugIn_ == 0) {
        plugged_ = false;
        unplugIn_ = -1;
        plugChanged_ = true;
        return failed;
    }
    if (unplugIn_ > 0) --unplugIn_;

    ScsiRecord record;
    std::memcpy(record.cdb.data(), request.cdb, 16);
    record.cdbLength = request.cdbLength;
    record.dataIn = request.dataIn;
    record.length = request.length;
    record.timeoutSeconds = request.timeoutSeconds;
    if (!request.dataIn && request.data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(request.data);
        record.dataOut.assign(bytes, bytes + request.length);
    }
    // The record is the tests' (a few thousand commands at most): a device
    // that runs for hours, as behind the capture service, keeps the latest
    // only, so that its memory stays bounded.
    if (requests_.size() >= kKeptRequests)
        requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(kKeptRequests / 2));
    requests_.push_back(record);

    if (silent_) return ScsiAnswer{IoStatus::TimedOut, 0};
    if (failIn_ > 0 && --failIn_ == 0) return failed;
    if (checkConditionIn_ > 0 && --checkConditionIn_ == 0) return failed;
    const bool cutShort = shortIn_ > 0 && --shortIn_ == 0;
    const bool inquiry = request.cdb[0] == 0x12;
    const std::uint8_t code = inquiry ? 0x12 : request.cdb[1];
    if (failCode_[code]) return failed;

    // The device moves what it has of the answer, at most what was asked.
    auto answer = [&](const std::uint8_t* bytes, std::size_t size) {
        if (!request.dataIn || request.data == nullptr) return failed;
        std::size_t n = std::min<std::size_t>(size, request.length);
        if (cutShort) n = std::min<std::size_t>(n, shortBytes_);
        if (n > 0 && bytes != nullptr) std::memcpy(request.data, bytes, n);
        return ScsiAnswer{IoStatus::Done, static_cast<std::uint32_t>(n)};
    };
    if (inquiry) return answer(model_.inquiry.data(), std::min<std::size_t>(model_.inquiryLength, 36));
    if (request.cdb[0] != 0xFF) return failed;

    const std::uint32_t parameter = request.cdb[2] | (request.cdb[3] << 8) | (request.cdb[4] << 16) |
                                    (static_cast<std::uint32_t>(request.cdb[5]) << 24);
    switch (code) {
    case 0x00: return answer(model_.product.data(), model_.product.size());
    case 0x02: return answer(model_.info.data(), model_.info.size());
    case 0x09:
        if (parameter > 1) return failed;
        return answer(reinterpret_cast<const std::uint8_t*>(&model_.bank[parameter]), sizeof(DeviceParams));
    case 0x04: {
        const std::uint32_t bank = (parameter & 0xFF) > 1 ? 0 : (parameter & 0xFF);
        const std::uint32_t chunk = (parameter >> 8) & 0xFF;
        if (chunk == 0) ++framesServed_;
        if (model_.frameSource && (chunk == 0 || drawn_.empty()))
            drawn_ = model_.frameSource(std::max(framesServed_, 1));
        const std::vector<std::uint8_t>& frame = model_.frameSource           ? drawn_
                                                 : model_.frame[bank].empty() ? model_.frame[0]
                                                                              : model_.frame[bank];
        const std::size_t offset = static_cast<std::size_t>(chunk) * kChunkBytes;
        if (offset >= frame.size()) return answer(nullptr, 0);
        return answer(frame.data() + offset, frame.size() - offset);
    }
    case 0x08:
        if (request.dataIn || request.length != 0) return failed;
        beeps_.push_back(static_cast<std::uint8_t>(parameter));
        return ScsiAnswer{IoStatus::Done, 0};
    default: return failed;
    }
}

void SimStorageDevice::CheckCondition(int n) {
    std::lock_guard<std::mutex> hold(mutex_);
    checkConditionIn_ = n;
}

void SimStorageDevice::ShortTransfer(int n, std::uint32_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    shortIn_ = n;
    shortBytes_ = bytes;
}

void SimStorageDevice::SetSilent(bool silent) {
    std::lock_guard<std::mutex> hold(mutex_);
    silent_ = silent;
}

void SimStorageDevice::HoldCommands() {
    std::lock_guard<std::mutex> hold(mutex_);
    holdNext_ = true;
}

void SimStorageDevice::WaitForHeldCommand() {
    std::unique_lock<std::mutex> lock(mutex_);
    heldChanged_.wait(lock, [this] { return held_; });
}

void SimStorageDevice::ReleaseCommands() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        holdNext_ = false;
        held_ = false;
    }
    heldChanged_.notify_all();
}

}  // namespace livescan::sim
