// DeviceParams records from the input, from either transport, through
// identification and a capture. Apart from the record the device behaves:
// it answers every command and sends a whole frame of the size the record
// in force announces. So once Init has accepted a record, the capture must
// give an image, and two captures of the same frame must give the same
// image whatever the frame buffers held before: an image that depends on
// bytes outside the frame read for it would differ.
//
// With the HID transport, a storage device may come up during the HID
// capture's retry, carrying the input's records: its identification runs
// while the HID link stays in use.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/process_session.h"
#include "fuzz_input.h"
#include "harness.h"
#include "livescan.h"
#include "sim/sim_hid_device.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"

namespace livescan::fuzz {
namespace {

DeviceParams RawRecord(FuzzInput& in) {
    DeviceParams p{};
    in.Take(reinterpret_cast<std::uint8_t*>(&p), sizeof p);
    Scrub(reinterpret_cast<std::uint8_t*>(&p), sizeof p);
    return p;
}

std::vector<std::uint8_t> Frame(std::uint32_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> frame = sim::PatternFrame(bytes, seed);
    Scrub(frame.data(), frame.size());
    return frame;
}

// A storage device with the input's banks; its frame, of the size of the
// record in force, is made when the first chunk is asked for.
std::shared_ptr<sim::SimStorageDevice> PlugStorage(const DeviceParams& bank1, const DeviceParams& bank0,
                                                   std::uint8_t product) {
    sim::StorageModel model = product & 1 ? sim::Fpc1011cModel(product & 2) : sim::ParamsModel(CannedParams(0));
    if ((product & 1) == 0) {
        model.bank[0] = bank0;
        model.bank[1] = bank1;
    }
    model.frame[0].clear();
    model.frame[1].clear();
    auto device = sim::PlugStorageDevice(std::move(model));
    sim::SimStorageDevice* raw = device.get();
    device->OnCommand([raw](const ScsiRequest& request) {
        if (request.cdb[0] != 0xFF || request.cdb[1] != 0x04 || request.cdb[3] != 0) return;
        PoisonFrameBuffers();
        if (raw->Model().frame[0].empty()) raw->SetFrame(Frame(TheContext().deviceParams.imageSize, 7));
    });
    return device;
}

}  // namespace
}  // namespace livescan::fuzz

using namespace livescan;
using namespace livescan::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    StartInput();
    const std::uint8_t layout = in.Byte();
    const std::uint8_t options = in.Byte();
    const bool hid = layout & 1;
    const bool asBmp = layout & 2;
    const bool crossing = hid && (layout & 4);
    const DeviceParams record = RawRecord(in);
    const DeviceParams bank0 = (layout & 8) ? RawRecord(in) : record;

    std::shared_ptr<sim::SimHidCaptureDevice> hidDevice;
    if (hid) {
        // Crossing: a HID sensor whose frame is smaller than what the HID
        // device sends and than what the storage record may announce.
        static const std::uint8_t kSmallSensors[] = {2, 5, 7, 0};
        const DeviceParams hidRecord = crossing ? CannedParams(kSmallSensors[options & 3]) : record;
        sim::HidModel model = sim::MakeHidModel(CannedParams(0));
        model.params = hidRecord;
        model.frame = Frame(crossing ? 92160 : (hidRecord.imageSize <= 200000 ? hidRecord.imageSize : 200000), 3);
        hidDevice = sim::PlugHidDevice(std::move(model), (options & 4) ? 65 : 1025, 65);
        sim::SimHidCaptureDevice* raw = hidDevice.get();
        auto frames = std::make_shared<int>(0);
        hidDevice->OnRequest([raw, frames, crossing](const sim::HidRequestRecord& request) {
            if (request.command != 1) return;
            PoisonFrameBuffers();
            // When a storage device is to come up, the first frame is refused
            // so that the capture's retry runs storage discovery.
            if (crossing) raw->SetFrameStatus(++*frames == 1 ? -1 : 0);
        });
    }
    if (!hid || crossing) {
        auto storage = PlugStorage(record, bank0, layout >> 4);
        if (crossing) {
            // Comes up during the first retry pause of the HID capture.
            storage->Unplug();
            storage->ReplugAt(sim::SimPlatform::Instance().Now() + 5);
        }
    }

    const int opened = LIVESCAN_Init();
    Require(opened == 1 || opened == -4, "Init answers 1 or -4");
    if (opened == 1) {
        if (options & 8) LIVESCAN_SetBright(0, 90);
        if (options & 16) LIVESCAN_SetContrast(0, 170);
        std::vector<std::uint8_t> first(LIVESCAN_BMP_BYTES, 0);
        const int captured = CaptureChecked(asBmp, first.data());
        if (!crossing) {
            Require(captured == 1, "a device that answers gives an image once its record is accepted");
            std::vector<std::uint8_t> second(LIVESCAN_BMP_BYTES, 0);
            SetFrameFill(static_cast<std::uint8_t>(~kPoison));
            Require(CaptureChecked(asBmp, second.data()) == 1, "the second capture gives an image too");
            Require(first == second, "an image depends only on the frame read for it");
        }
    }
    FinishInput();
    return 0;
}
