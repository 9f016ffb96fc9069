// A mass-storage device whose every answer comes from the input: INQUIRY,
// product string, information block, both parameter banks, frame chunks
// and beeps, each of which may also fail or unplug the device (and plug it
// back in a little later). A second device on a CD-ROM interface and a HID
// device behind them are there when the first input byte says so, so that
// discovery passes over candidates and captures on HID meet storage
// identification in their reopenings.
#include <cstdint>
#include <cstring>
#include <memory>

#include "capture/process_session.h"
#include "fuzz_input.h"
#include "harness.h"
#include "sim/sim_hid_device.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"

namespace livescan::fuzz {
namespace {

constexpr std::uint8_t kOpInquiry = 0x12;
const UsbIdentity kMakerUsb = sim::MakersStorageUsb("0001");
const UsbIdentity kOtherUsb = sim::UsbDevice(0x1234, 0x0001, "0001");

// The fixed parts of a well-formed device's answers.
const sim::StorageModel& Canned() {
    static const sim::StorageModel model = sim::ParamsModel(CannedParams(0));
    return model;
}

void CannedProduct(std::uint8_t* out, std::uint8_t which) {
    static const char* const kProducts[] = {"QIRA-QMR528P-0100", "QIRA-FPC1011C-00-0001", "QIRA-FPC1011C-01-0001",
                                            "QIRA-FPC1011C-0"};
    std::memset(out, 0, 64);
    const char* text = kProducts[which % 4];
    std::memcpy(out, text, std::strlen(text));
}

class AnsweringDevice {
public:
    AnsweringDevice(FuzzInput& in, std::shared_ptr<sim::SimStorageDevice> device) : in_(in), device_(device) {
        // Frames come from the hook straight into the caller's area; with no
        // frame in the model the device itself copies nothing.
        device_->Model().frame[0].clear();
        device_->Model().frame[1].clear();
        device_->OnCommand([this](const ScsiRequest& request) { Serve(request); });
    }
    ~AnsweringDevice() { device_->OnCommand({}); }

private:
    FuzzInput& in_;
    std::shared_ptr<sim::SimStorageDevice> device_;

    void Serve(const ScsiRequest& request) {
        const std::uint8_t control = in_.Byte();
        if (in_.Spent()) {
            device_->Unplug();
            MarkPeerGone();
            return;
        }
        switch (control & 7) {
        case 0: device_->FailCommand(1); return;
        case 1:
            device_->Unplug();
            // Back at the earliest at the next tick: this command fails.
            if (control & 0x80) device_->ReplugAt(sim::SimPlatform::Instance().Now() + 1 + ((control >> 3) & 15) * 5);
            return;
        default: break;
        }
        const bool canned = (control & 8) != 0;
        sim::StorageModel& model = device_->Model();
        if (request.cdb[0] == kOpInquiry) {
            model.inquiryLength = canned ? 36 : in_.Byte() % 37;
            if (canned) {
                model.inquiry = Canned().inquiry;
            } else {
                in_.Take(model.inquiry.data(), model.inquiry.size());
                Scrub(model.inquiry.data(), model.inquiry.size());
            }
            return;
        }
        switch (request.cdb[1]) {
        case 0x00:
            if (canned) {
                CannedProduct(model.product.data(), control >> 4);
            } else {
                in_.Take(model.product.data(), model.product.size());
                Scrub(model.product.data(), model.product.size());
            }
            break;
        case 0x02:
            if (canned) {
                model.info = Canned().info;
            } else {
                in_.Take(model.info.data(), model.info.size());
                Scrub(model.info.data(), model.info.size());
            }
            break;
        case 0x09: model.bank[request.cdb[2] & 1] = ParamsFromInput(in_, control >> 3); break;
        case 0x04:
            if (request.cdb[3] == 0) PoisonFrameBuffers();
            if (request.dataIn && request.data != nullptr) {
                FrameBytesFromInput(in_, static_cast<std::uint8_t*>(request.data), request.length);
            }
            break;
        default: break;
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
    auto first = std::make_shared<sim::SimStorageDevice>(Canned());
    sim::StorageInterface disk;
    disk.path = "\\\\?\\usbstor#disk&ven_qira#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    disk.usb = (layout & 1) ? kOtherUsb : kMakerUsb;
    disk.device = first;
    if (layout & 8) {
        // Plugged in only after a while: found by a reopening, not by Init.
        first->Unplug();
        first->ReplugAt(sim::SimPlatform::Instance().Now() + 20);
    }
    sim::SimPlatform::Instance().AddStorage(InterfaceClass::Disk, disk);
    AnsweringDevice answeringFirst(in, first);

    std::shared_ptr<sim::SimStorageDevice> second;
    std::unique_ptr<AnsweringDevice> answeringSecond;
    if (layout & 2) {
        second = std::make_shared<sim::SimStorageDevice>(Canned());
        sim::StorageInterface cdrom;
        cdrom.path = "\\\\?\\usbstor#cdrom&ven_qira#0002#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
        cdrom.usb = (layout & 16) ? kOtherUsb : kMakerUsb;
        cdrom.device = second;
        sim::SimPlatform::Instance().AddStorage(InterfaceClass::CdRom, cdrom);
        answeringSecond = std::make_unique<AnsweringDevice>(in, second);
    }
    if (layout & 4) {
        sim::HidModel hid = sim::MakeHidModel(CannedParams(layout >> 5));
        Scrub(hid.frame.data(), hid.frame.size());
        sim::PlugHidDevice(std::move(hid), 4097, 65);  // large reports: a few per frame
    }

    RunScript(in, 24);
    answeringSecond.reset();
    FinishInput();
    return 0;
}
