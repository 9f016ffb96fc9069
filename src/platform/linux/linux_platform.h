// The Linux backend of the platform seam: libudev for the device lists and
// the device watch, the sg driver's asynchronous commands on scsi_generic
// nodes for the pass-through, hidraw for HID, eventfds for the stop signals,
// CLOCK_MONOTONIC for the clock, iconv for GBK text.
//
// Each group of members lives in its own file (linux_device_lists.cpp,
// linux_watch.cpp, linux_io.cpp with the stop signals, linux_scsi.cpp,
// linux_hid.cpp); linux_platform.cpp holds the clock, memory and KeepLoaded,
// linux_os.cpp `Os()`. A seam handle is the file descriptor itself. Linux has no thread message queue,
// no proxy service (access is granted by udev rules) and nothing to ask of
// hidraw's input queue (it keeps 64 reports for each reader of its own accord):
// those operations keep the seam's defaults.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace livescan::linux_backend {

class LinuxPlatform final : public Platform {
public:
    std::uint32_t TickCount() override;
    void SleepMs(std::uint32_t ms) override;
    void Yield() override;

    // A thread's kernel identifier, asked of with tgkill (linux_system.h);
    // Pause sleeps 1 ms.
    ThreadMark ThisThread() override;
    bool ThreadEnded(ThreadMark mark) override;
    void Pause() override;

    void* Allocate(std::size_t bytes) override;
    void Release(void* block) override;

    // Disk: the scsi_generic nodes of SCSI disks (type 0) that have a block
    // device; CdRom: those of type 5; Hid: hidraw nodes. Each list is a
    // snapshot taken when it is opened, in udev's order; the USB identity of
    // a storage interface is its USB device's (idVendor, idProduct, serial),
    // a hidraw node's its hid device's HID_ID.
    void* OpenInterfaceList(InterfaceClass cls) override;
    ListStep ListInterface(void* list, std::uint32_t index, InterfaceEntry& entry) override;
    void CloseInterfaceList(void* list) override;

    // Opened read-write and non-blocking; EACCES and EPERM are AccessDenied.
    OpenStatus OpenDevice(const char* path, OsHandle& handle) override;
    bool CloseHandle(OsHandle handle) override;

    // Stop signals are eventfds: raising one makes it readable for every
    // poll that watches it, now and later.
    OsHandle NewStopSignal() override;
    void RaiseStop(OsHandle stop) override;
    bool StopRaised(OsHandle stop) override;

    // poll on the device and the stop, then one read or write.
    IoStatus Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                  std::uint32_t& done) override;
    IoStatus Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                   std::uint32_t& done) override;

    // The sg driver's asynchronous form: the request written to the node,
    // poll on it beside the stop, the answer read back by its pack_id. A
    // command whose wait ends first is Abandoned (the driver cannot call it
    // back); the kernel's own limit (the header's timeout) stays the
    // command's, or the wait when that is shorter.
    IoStatus ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs, OsHandle stop,
                             std::uint32_t& moved) override;

    // A udev monitor on udev's announcements of block, scsi_generic, hidraw
    // and USB devices (linux_watch.cpp); the seam's relisting watch where no
    // monitor can be had.
    void* OpenDeviceWatch() override;
    IoStatus NextDeviceEvent(void* watch, std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event) override;
    void CloseDeviceWatch(void* watch) override;

    // From udev (HID_ID, the report_descriptor attribute) or, where they
    // answer, the hidraw ioctls.
    bool HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override;

    // Makes the shared object that holds this code undeletable.
    void KeepLoaded() override;

    int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) override;
};

}  // namespace livescan::linux_backend
