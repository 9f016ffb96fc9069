// The Windows backend of the platform seam.
//
// Each group of members lives in its own file (win32_messages.cpp,
// win32_device_lists.cpp, win32_watch.cpp, win32_io.cpp with the stop
// signals, win32_scsi.cpp, win32_pipes.cpp with win32_pipe_server.cpp,
// win32_hid.cpp); win32_platform.cpp holds the clock,
// memory and KeepLoaded over win32_system.h's services; win32_overlapped.cpp
// the transfers' waits; win32_device_ids.cpp reads Windows' device names;
// win32_os.cpp `Os()`.
// This header stays free of <windows.h> so that it can be read alone.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace livescan::win32 {

// A seam handle is the system HANDLE value itself.
inline void* AsHandle(OsHandle handle) {
    return reinterpret_cast<void*>(handle);
}
inline OsHandle FromHandle(void* handle) {
    return reinterpret_cast<OsHandle>(handle);
}

class Win32Platform final : public Platform {
public:
    std::uint32_t TickCount() override;
    void SleepMs(std::uint32_t ms) override;
    void Yield() override;

    // A thread's identifier with its creation time; OpenThread tells whether
    // it has ended (win32_system.h). Pause is Sleep(1).
    ThreadMark ThisThread() override;
    bool ThreadEnded(ThreadMark mark) override;
    void Pause() override;

    MessageTake TakeMessage(std::uint32_t first, std::uint32_t last) override;

    void* Allocate(std::size_t bytes) override;
    void Release(void* block) override;

    // SetupDi lists of the disk, CD-ROM and HID interface classes. A
    // storage interface's USB identity comes from its parent's instance
    // identifier (configuration manager), a HID interface's from its path
    // (win32_device_ids.h).
    void* OpenInterfaceList(InterfaceClass cls) override;
    ListStep ListInterface(void* list, std::uint32_t index, InterfaceEntry& entry) override;
    void CloseInterfaceList(void* list) override;

    // Devices and pipes are opened for overlapped transfers: every read,
    // write and pass-through below has its time limit and its stop.
    OpenStatus OpenDevice(const char* path, OsHandle& handle) override;
    bool CloseHandle(OsHandle handle) override;

    // Stop signals are manual-reset events.
    OsHandle NewStopSignal() override;
    void RaiseStop(OsHandle stop) override;
    bool StopRaised(OsHandle stop) override;

    IoStatus Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                  std::uint32_t& done) override;
    IoStatus Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                   std::uint32_t& done) override;

    IoStatus ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs, OsHandle stop,
                             std::uint32_t& moved) override;

    // The configuration manager's notifications of the three interface
    // classes (win32_watch.cpp), looked up at run time; the seam's relisting
    // watch where the system has none (Windows 7, Wine 8.0).
    void* OpenDeviceWatch() override;
    IoStatus NextDeviceEvent(void* watch, std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event) override;
    void CloseDeviceWatch(void* watch) override;

    bool WaitPipe(const char* name, std::uint32_t timeoutMs) override;
    // The pipe is opened with SQOS identification level: a server that took
    // the name first can learn who the client is but cannot impersonate it.
    OpenStatus OpenPipe(const char* name, OsHandle& handle) override;
    // The pipe's server process against the service manager's record of
    // the installed proxy service and the administrator's setting
    // (win32_proxy_service.h).
    PipeServerCheck CheckPipeServer(OsHandle handle) override;

    bool HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) override;
    void HidSetInputBuffers(OsHandle handle, std::uint32_t count) override;
    bool HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override;

    // Pins the module that holds this code: the DLL stays loaded until the
    // process ends, whatever FreeLibrary calls the host makes.
    void KeepLoaded() override;

    int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) override;
};

}  // namespace livescan::win32
