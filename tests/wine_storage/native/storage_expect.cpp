// The expected results of the storage road test: the session scenario run
// natively on the simulated platform, over a direct link to the same
// simulated device that the proxy service serves under Wine, with Wine's rule
// of no parent identifiers (so the INQUIRY is sent here too).
//
//   storage_expect MODEL     writes transcript.txt, the images and
//                            commands.txt (the device's requests counted by
//                            kind, one "KIND COUNT" line each, as the proxy
//                            service's log names them) here
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "livescan.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"
#include "proxy_session.h"
#include "scenario.h"
#include "simulated_devices.h"

int main(int argc, char** argv) {
    using namespace livescan;
    if (argc != 2) {
        std::fprintf(stderr, "usage: storage_expect MODEL\n");
        return 2;
    }
    sim::SimPlatform& platform = sim::SimPlatform::Instance();
    platform.Reset();
    platform.SetStorageUsbUnknown(true);
    sim::StorageInterface entry;
    sim::StorageModel model;
    if (!proxy_service::SimulatedModel(argv[1], model, entry.usb)) {
        std::fprintf(stderr, "unknown model %s\n", argv[1]);
        return 2;
    }
    entry.path = "\\\\?\\usbstor#disk&ven_brennova#expected#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    auto device = std::make_shared<sim::SimStorageDevice>(std::move(model));
    entry.device = device;
    platform.AddStorage(InterfaceClass::Disk, entry);

    wine_storage::Api api{LIVESCAN_Init,         LIVESCAN_Close,     LIVESCAN_GetFPRawData,
                          LIVESCAN_GetFPBmpData, LIVESCAN_GetDesc,   LIVESCAN_GetDeviceSerialNumber,
                          LIVESCAN_SetBeep,      [] { return true; }};
    std::FILE* transcript = std::fopen("transcript.txt", "w");
    std::FILE* commands = std::fopen("commands.txt", "w");
    if (transcript == nullptr || commands == nullptr) return 1;
    const int result = wine_storage::RunScenario("session", api, transcript);
    std::map<std::string, int> kinds;
    for (const sim::ScsiRecord& r : device->Requests()) ++kinds[proxy_service::CommandKind(r.cdb.data(), r.dataIn)];
    for (const auto& [kind, count] : kinds) std::fprintf(commands, "%s %d\n", kind.c_str(), count);
    const bool closed = std::fclose(transcript) == 0 && std::fclose(commands) == 0;
    return result == 0 && closed ? 0 : 1;
}
