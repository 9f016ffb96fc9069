// Serial bytes in the information block, any 64 bytes, from a storage or a
// HID device, through LIVESCAN_GetDesc and LIVESCAN_GetDeviceSerialNumber:
// the description stays within the caller's 77 bytes and is the documented
// layout of what the device sent.
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/process_session.h"
#include "fuzz_input.h"
#include "harness.h"
#include "livescan.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"

using namespace livescan;
using namespace livescan::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    StartInput();
    const bool hid = in.Byte() & 1;
    std::uint8_t sent[LIVESCAN_SERIAL_BYTES] = {};
    if (hid) {
        // Command 5 carries bytes 0 to 50 of the block; the rest is zero.
        sim::HidModel model = sim::StandardHidModel();
        in.Take(model.info.data(), model.info.size());
        std::memcpy(sent, model.info.data(), model.info.size());
        sim::PlugHidDevice(std::move(model), 4097, 65);
    } else {
        sim::StorageModel model = sim::ParamsModel(CannedParams(0));
        in.Take(model.info.data(), model.info.size());
        std::memcpy(sent, model.info.data(), model.info.size());
        sim::PlugStorageDevice(std::move(model));
    }
    CheckDescription();
    Require(LIVESCAN_Init() == 1, "Init opens the device");
    Require(std::memcmp(TheContext().DeviceInfo, sent, sizeof sent) == 0,
            "the information block is the one the device sent");
    CheckDescription();
    CheckSerialNumber();
    LIVESCAN_Close();
    CheckDescription();
    FinishInput();
    return 0;
}
