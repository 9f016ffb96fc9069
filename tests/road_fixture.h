// The three roads to a device, for the tests that run their cases on each:
// the mass-storage device the library opens itself, the same device refused
// to it and carried by the proxy service, and the HID device. A clean
// process for each case, and the devices of the road in use.
#pragma once

#include <memory>

#include "sim/sim_hid_device.h"
#include "sim/sim_proxy_service.h"
#include "sim/sim_storage_device.h"
#include "sim_fixture.h"

namespace livescan {

enum class Road { Direct, Proxy, Hid };

constexpr Road kRoads[] = {Road::Direct, Road::Proxy, Road::Hid};

inline const char* NameOf(Road road) {
    return road == Road::Direct ? "direct" : road == Road::Proxy ? "proxy" : "HID";
}

class RoadTest : public SimTest {
protected:
    std::shared_ptr<sim::SimStorageDevice> storage;  // the direct and proxy roads
    std::shared_ptr<sim::SimProxyService> service;   // the proxy road
    std::shared_ptr<sim::SimHidCaptureDevice> hid;   // the HID road, when the test plugs one

    // Plugs a device of `model` in on a mass-storage road.
    void PlugStorage(Road road, sim::StorageModel model) {
        if (road == Road::Proxy) {
            const sim::ProxiedStorage proxied = sim::PlugProxiedStorageDevice(std::move(model));
            storage = proxied.device;
            service = proxied.service;
        } else {
            storage = sim::PlugStorageDevice(std::move(model));
        }
    }

    // Plugs the standard 256 x 360 device in on `road`, with a finger on the
    // HID one.
    void Plug(Road road) {
        if (road == Road::Hid) {
            hid = sim::PlugHidDevice(sim::StandardHidModel());
            hid->PutFinger();
            return;
        }
        PlugStorage(road, sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    }

    // Holds the road's next transfer in flight, as a peer that stopped
    // answering would; WaitHeld returns once one is held, ReleaseHeld lets
    // it go.
    void HoldNext(Road road) {
        if (road == Road::Hid) hid->HoldReads();
        if (road == Road::Direct) storage->HoldCommands();
        if (road == Road::Proxy) service->HoldReplies();
    }
    void WaitHeld(Road road) {
        if (road == Road::Hid) hid->WaitForHeldRead();
        if (road == Road::Direct) storage->WaitForHeldCommand();
        if (road == Road::Proxy) service->WaitForHeldReply();
    }
    void ReleaseHeld(Road road) {
        if (road == Road::Hid) hid->ReleaseReads();
        if (road == Road::Direct) storage->ReleaseCommands();
        if (road == Road::Proxy) service->ReleaseReplies();
    }

    // The session as at load, the platform empty, no device.
    void StartAfresh() {
        ResetProcessState();
        sim.Reset();
        storage.reset();
        service.reset();
        hid.reset();
    }
};

}  // namespace livescan
