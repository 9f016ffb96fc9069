// A simulated HID capture device and, once opened, its link.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "capture/capture_context.h"
#include "capture/session.h"
#include "device/hid_exchange.h"
#include "device/hid_link.h"
#include "device/hid_transport.h"
#include "sim/sim_hid_device.h"
#include "sim_fixture.h"

namespace livescan {

class HidTest : public SimTest {
protected:
    // Null until a test plugs a device in. Kept after opening so that faults can be set and
    // traffic inspected.
    std::shared_ptr<sim::SimHidCaptureDevice> device;

    // Opens the maker's HID device into the session as Init's HID step does.
    bool OpenHid() { return OpenTransport(context(), HidTransport(), Opening::Init); }
    // The session's HID link; null when it holds none.
    HidLink* SessionHidLink() {
        DeviceLink* link = context().link;
        return link != nullptr && link->transport == &HidTransport() ? static_cast<HidLink*>(link) : nullptr;
    }

    // Plugs the device in and opens it as Init's HID step does; the record
    // of the identification requests is cleared.
    HidLink* Open(sim::HidModel model = sim::StandardHidModel(), std::uint16_t inputLength = 65,
                  std::uint16_t outputLength = 65) {
        device = sim::PlugHidDevice(std::move(model), inputLength, outputLength);
        if (!OpenHid()) {
            ADD_FAILURE() << "the HID device did not open";
            return nullptr;
        }
        device->ClearRequests();
        return SessionHidLink();
    }

    static HidRequest Command(std::uint16_t command) {
        // Every area stays at its default, absent, until the test sets it.
        HidRequest request;
        request.command = command;
        return request;
    }

    static std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1) {
        std::vector<std::uint8_t> bytes(n);
        // Values wrap past 0xFF, so long runs repeat every 256 bytes.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
        return bytes;
    }
};

inline HidReply Answered(std::int32_t status) {
    return HidReply{HidExchangeStatus::Answered, status};
}

inline HidReply Status(HidExchangeStatus status) {
    return HidReply{status, 0};
}

inline void PrintTo(const HidReply& reply, std::ostream* out) {
    // Indexed by the numeric status, so the names must follow the enumerators' order.
    static const char* const names[] = {"Answered", "NoLink", "Busy", "IoFailed", "BadReply"};
    *out << names[static_cast<int>(reply.status)];
    if (reply.status == HidExchangeStatus::Answered) *out << "(" << reply.deviceStatus << ")";
}

}  // namespace livescan
