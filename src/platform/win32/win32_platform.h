// The Windows backend of the platform seam.
//
// Each group of members lives in its own file (win32_messages.cpp,
// win32_device_lists.cpp, win32_io.cpp, win32_scsi.cpp, win32_pipes.cpp,
// win32_hid.cpp); win32_platform.cpp holds the clock, memory and `Os()`.
// This header stays free of <windows.h> so that it can be read alone.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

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

    MessageTake TakeMessage(std::uint32_t first, std::uint32_t last) override;

    void* Allocate(std::size_t bytes) override;
    void Release(void* block) override;

    void* OpenInterfaceList(InterfaceClass cls) override;
    ListStep ListInterface(void* list, std::uint32_t index, InterfaceEntry& entry) override;
    void CloseInterfaceList(void* list) override;
    bool ParentDeviceId(std::uint32_t devInst, std::string& id) override;

    OpenStatus OpenDevice(const char* path, OsHandle& handle) override;
    bool CloseHandle(OsHandle handle) override;
    // On a pipe from OpenPipe (overlapped) these wait for their own transfer
    // to finish, so they stay synchronous to the caller.
    bool ReadFile(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t& done) override;
    bool WriteFile(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t& done) override;

    bool ScsiPassThrough(OsHandle handle, const ScsiRequest& request) override;

    bool WaitPipe(const char* name) override;
    // The pipe is opened for overlapped I/O (so that ReadPipe can give up on
    // a silent server) with SQOS identification level: a server that took
    // the name first can learn who the client is but cannot impersonate it.
    OpenStatus OpenPipe(const char* name, OsHandle& handle) override;
    // One read of what the pipe holds, at most `length` bytes; in byte mode
    // a reply written in pieces may arrive over several calls.
    //   Ok        `done` bytes arrived (at least 1, unless `length` is 0).
    //   TimedOut  nothing arrived within `timeoutMs` (0xFFFFFFFF: no limit);
    //             the read was cancelled and no byte of the pipe was lost.
    //   Closed    the server end is gone (broken or disconnected pipe).
    //   Failed    any other error, or `handle` is not a pipe from OpenPipe.
    PipeRead ReadPipe(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                      std::uint32_t& done) override;

    bool HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) override;
    void HidSetInputBuffers(OsHandle handle, std::uint32_t count) override;
    bool HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override;

    int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) override;

private:
    // Pipe handles opened with FILE_FLAG_OVERLAPPED. A handle leaves the set
    // before it is closed, so a value the system hands out again is never
    // taken for a pipe.
    bool IsOverlappedPipe(OsHandle handle);
    void AddOverlappedPipe(OsHandle handle);
    void DropOverlappedPipe(OsHandle handle);

    std::mutex pipesGuard_;
    std::vector<OsHandle> overlappedPipes_;
};

}  // namespace livescan::win32
