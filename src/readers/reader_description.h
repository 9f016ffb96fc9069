// What the extended interface tells of a reader (LSX_ReaderInfo), made from
// what its identification learnt and what the system lists of it.
#pragma once

#include <string>

#include "device/sensor_identity.h"
#include "platform/platform.h"

namespace livescan::readers {

struct ReaderDescription {
    std::string id;
    std::string model;
    int form = 0;  // LSX_FORM_
    bool viaProxy = false;
    int sensorWidth = 0, sensorHeight = 0, sensorPpi = 0;
    int frameIntervalMs = 0;
    bool fingerQuery = false;
};

// The serial text of the information block, as LIVESCAN_GetDesc shows it:
// bytes 10 to 16 to their first zero, then 26 to 29 to theirs. A byte that is
// not printable ASCII reads '?'.
std::string SerialText(const SensorIdentity& identity);

// The reader's identifier: the serial text, then '/' and the USB device's
// serial number when the system reports one that differs from it; the node
// when neither is known.
std::string ReaderId(const SensorIdentity& identity, const InterfaceEntry& entry);

ReaderDescription Describe(const SensorIdentity& identity, const InterfaceEntry& entry, bool viaProxy);

// The shortest time a frame of `imageBytes` takes on the form's bus: the
// high-speed bulk rate of a mass-storage device (53 248 000 bytes a second),
// or a full-speed HID device's 64 bytes a millisecond for the request, the
// reply and the frame.
int FrameIntervalMs(bool hid, std::uint32_t imageBytes);

}  // namespace livescan::readers
