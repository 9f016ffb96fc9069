#include "simulated_devices.h"

#include <cstring>
#include <memory>

#include "device/device_params.h"
#include "platform/sim/sim_platform.h"

namespace livescan::proxy_service {

bool SimulatedModel(const std::string& name, sim::StorageModel& model, UsbIdentity& usb) {
    if (name == "sensor256") {
        model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
        usb = sim::MakersStorageUsb("0001");
    } else if (name == "fpc1011c") {
        model = sim::Fpc1011cModel(true);
        usb = sim::MakersStorageUsb("0002");
    } else if (name == "foreign") {
        model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
        std::memcpy(&model.inquiry[8], "OTHERDISK", 9);
        usb = sim::UsbDevice(0x0781, 0x5567, "0003");
    } else {
        return false;
    }
    return true;
}

bool AddSimulatedDevice(const std::string& path, const std::string& name) {
    sim::StorageInterface entry;
    sim::StorageModel model;
    if (!SimulatedModel(name, model, entry.usb)) return false;
    entry.path = path;
    entry.device = std::make_shared<sim::SimStorageDevice>(std::move(model));
    sim::SimPlatform::Instance().AddStorage(InterfaceClass::Disk, std::move(entry));
    return true;
}

}  // namespace livescan::proxy_service
