// A umockdev test bed of the maker's devices for the Linux backend: sysfs
// trees shaped like a real kernel's (a USB device and its interface, then
// a SCSI host, target and device with its block and scsi_generic children,
// or a hid device with its hidraw child and report descriptor), a handler on
// each scsi_generic node that plays the sg driver's asynchronous form for a
// simulated storage device (requests written, carried to the device by a
// thread of the node's own, answers read back by their pack_id, the node's
// pty readable while an answer waits), and a thread that drives each hidraw
// node's pty from a simulated HID device, one report at a time. Devices
// added and removed are announced as udev announces them.
//
// The program under test must run under umockdev-wrapper (the preload), in
// this process or in a child that inherits UMOCKDEV_DIR.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"

namespace livescan::linux_test {

struct StorageSetup {
    int scsiType = 0;  // 0 disk, 5 CD-ROM
    std::uint16_t usbVendor = 0x5A3C;
    std::uint16_t usbProduct = 0x0101;
    std::string serial = "0001";
    std::string scsiVendor = "QIRA";
    bool hasGenericNode = true;                     // false: no scsi_generic child (sg not loaded)
    std::shared_ptr<sim::SimStorageDevice> device;  // null: every command ends with CHECK CONDITION
};

struct HidSetup {
    std::uint16_t vendor = 0x5A3C;
    std::uint16_t product = 0x1302;
    std::vector<std::uint8_t> descriptor;              // empty: one of 64-byte input and output reports
    std::shared_ptr<sim::SimHidCaptureDevice> device;  // null: a device that sends nothing
};

// A vendor-defined descriptor of one input and one output report of the
// given data bytes; with `reportId` non-zero the reports carry that ID.
std::vector<std::uint8_t> VendorDescriptor(std::uint16_t inputBytes, std::uint16_t outputBytes,
                                           std::uint8_t reportId = 0);

// One sg request as the handler received it.
struct SgRecord {
    std::uint8_t opcode = 0;
    std::uint8_t cmdLength = 0;
    int direction = 0;  // SG_DXFER_*
    std::uint32_t length = 0;
    std::uint32_t timeoutMs = 0;
};

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // The node each device is reached by: /dev/sgN (or "" without one), /dev/hidrawN.
    std::string AddStorage(const StorageSetup& setup);
    std::string AddHid(const HidSetup& setup);

    // The device is unplugged: udev announces each of its devices removed,
    // its sysfs tree and node go, an sg node's requests fail as on a removed
    // device and its poll sees a hang-up, as a hidraw node's reader does.
    // Storage and HID devices unplug themselves like this when their
    // simulated device does.
    void Unplug(const std::string& node);
    // The node admits nobody but a privileged user (mode 000).
    void Refuse(const std::string& node);

    std::vector<SgRecord> SgRequests() const;
    std::string RootDir() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace livescan::linux_test
