// The null backend: the smallest thing that satisfies the seam, a system
// with no devices. Its lists are empty, nothing opens, and text outside
// ASCII cannot be converted (the texts stay GBK bytes, as the seam allows);
// the clock, waits and memory are the C++ library's. The core runs on it as
// on any system: Init finds no device. It shows at a glance what a new
// backend must provide; one may start from it, as a test platform may.
#pragma once

#include "platform/platform.h"

namespace livescan::null_backend {

class NullPlatform : public Platform {
public:
    std::uint32_t TickCount() override;
    void SleepMs(std::uint32_t ms) override;
    void Yield() override;

    // Marks numbered in the order threads first ask; whether one has ended
    // cannot be told (the seam's default). Pause sleeps 1 ms.
    ThreadMark ThisThread() override;
    void Pause() override;

    void* Allocate(std::size_t bytes) override;
    void Release(void* block) override;

    // Empty lists: every enumeration ends at index 0.
    void* OpenInterfaceList(InterfaceClass cls) override;
    ListStep ListInterface(void* list, std::uint32_t index, InterfaceEntry& entry) override;
    void CloseInterfaceList(void* list) override;

    OpenStatus OpenDevice(const char* node, OsHandle& handle) override;
    bool CloseHandle(OsHandle handle) override;

    // No stop signal can be had: there is no transfer to end.
    OsHandle NewStopSignal() override;
    void RaiseStop(OsHandle stop) override;
    bool StopRaised(OsHandle stop) override;

    IoStatus Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                  std::uint32_t& done) override;
    IoStatus Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                   std::uint32_t& done) override;
    IoStatus ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs, OsHandle stop,
                             std::uint32_t& moved) override;

    bool HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override;

    // Nothing to pin: a host that unloads the library under a call is on
    // its own.
    void KeepLoaded() override;

    // ASCII only; anything else cannot be converted (0).
    int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) override;
};

}  // namespace livescan::null_backend
