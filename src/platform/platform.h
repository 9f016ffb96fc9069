// The one seam between the library and the operating system.
//
// Everything the core needs from the system goes through `Platform`. The core
// never includes a system header; the Windows backend (platform/win32) is the
// only code that speaks the Windows API, and the simulated platform
// (platform/sim) stands in for it in tests, tools and the proxy service's
// --simulate mode. Which one serves a binary is fixed when it is linked: each
// backend defines `Os()`.
//
// Errors are reported in the seam's own terms ("access denied", "failed"),
// never as raw system codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace livescan {

// An opened device, pipe or HID interface. kInvalidHandle is the system's
// invalid handle value.
using OsHandle = std::intptr_t;
constexpr OsHandle kInvalidHandle = -1;

enum class InterfaceClass { Disk, CdRom, Hid };

// One step of an interface enumeration.
enum class ListStep {
    Found,      // `entry` describes the interface at this index
    Skip,       // this index's detail record could not be read; go on
    ClassDone,  // no memory for the detail record; this class is done
    End,        // no interface at this index: the enumeration is over
};

struct InterfaceEntry {
    std::string path;           // device interface path, ANSI
    std::uint32_t devInst = 0;  // device instance of the interface (0 is valid)
};

enum class OpenStatus { Ok, AccessDenied, Failed };

// A transfer given this limit waits as long as it takes.
constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// How a bounded transfer ended.
enum class IoStatus {
    Done,       // `done` bytes moved: a read at least 1 (unless 0 were asked for), a write all
    TimedOut,   // the time ran out first: the transfer was cancelled, and no byte of a read was lost
    Cancelled,  // the transfer's stop signal was raised
    Closed,     // the other end has gone: the pipe's server, or the device
    Failed,     // any other error
};

// One SCSI command for the pass-through. `data` is the caller's area; the
// data moves directly between it and the device.
struct ScsiRequest {
    std::uint8_t cdb[16] = {};
    std::uint8_t cdbLength = 10;
    bool dataIn = false;  // true: data flows from the device
    void* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t timeoutSeconds = 0;
};

// Whether the process serving a pipe is the one the library may speak to.
struct PipeServerCheck {
    bool trusted = false;
    std::string reason;  // when not trusted: who serves the pipe, and why that is not the proxy service
};

// Result of taking one queued message of the calling thread.
enum class MessageTake { None, Dispatched, Quit };

class Platform {
public:
    virtual ~Platform() = default;

    // --- clock and waits ---
    // Milliseconds since some start; wraps at 2^32.
    virtual std::uint32_t TickCount() = 0;
    // Blocks the calling thread for about `ms` milliseconds.
    virtual void SleepMs(std::uint32_t ms) = 0;
    // Gives up the rest of the time slice; never sleeps.
    virtual void Yield() = 0;

    // --- the calling thread's message queue ---
    // Removes the first queued message numbered first..last (any window of
    // the thread, or a thread message). A quit message is removed and
    // reported as Quit, not dispatched; any other is translated and
    // dispatched before this returns Dispatched. None when no message in
    // range is queued.
    virtual MessageTake TakeMessage(std::uint32_t first, std::uint32_t last) = 0;

    // --- memory ---
    // A block of `bytes` bytes, or null when none can be had.
    virtual void* Allocate(std::size_t bytes) = 0;
    virtual void Release(void* block) = 0;

    // --- device interface lists ---
    // The present interfaces of a class; null when the list cannot be had.
    virtual void* OpenInterfaceList(InterfaceClass cls) = 0;
    // The interface at `index` of an open list.
    virtual ListStep ListInterface(void* list, std::uint32_t index, InterfaceEntry& entry) = 0;
    virtual void CloseInterfaceList(void* list) = 0;
    // The device instance identifier of the parent of `devInst`; false when
    // there is no parent, the identifier is empty or cannot be read.
    virtual bool ParentDeviceId(std::uint32_t devInst, std::string& id) = 0;

    // --- files and devices, synchronous ---
    // Opens a device interface path for reading and writing, shared for
    // reading and writing, for the bounded transfers below.
    virtual OpenStatus OpenDevice(const char* path, OsHandle& handle) = 0;
    // False when the system refuses to close the handle. Also frees a stop
    // signal.
    virtual bool CloseHandle(OsHandle handle) = 0;

    // --- stop signals ---
    // A signal that ends transfers from any thread: once raised, every
    // transfer given it ends at once with Cancelled, those waiting and those
    // begun later. kInvalidHandle when none can be had (transfers given that
    // one run to their time limit). Freed with CloseHandle.
    virtual OsHandle NewStopSignal() = 0;
    virtual void RaiseStop(OsHandle stop) = 0;
    // True once `stop` has been raised.
    virtual bool StopRaised(OsHandle stop) = 0;

    // --- bounded transfers on a device or pipe handle ---
    // One read of what the handle has, at most `length` bytes: a whole input
    // report of a HID device, or the bytes a pipe holds (in byte mode a
    // message may arrive over several reads). Waits at most `timeoutMs` for
    // them, or until `stop` (may be kInvalidHandle) is raised.
    virtual IoStatus Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                          std::uint32_t& done) = 0;
    // One write of all `length` bytes, within `timeoutMs` or until `stop`.
    virtual IoStatus Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                           OsHandle stop, std::uint32_t& done) = 0;

    // --- SCSI pass-through ---
    // Carries one command block with its data to the device and waits at
    // most `waitMs` for it to end, or until `stop` is raised. Done only when
    // the request completed and the device ended it with SCSI status good
    // (a CHECK CONDITION is Failed); `moved` then holds the bytes the device
    // moved, at most request.length.
    virtual IoStatus ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs, OsHandle stop,
                                     std::uint32_t& moved) = 0;

    // --- named pipes (client side) ---
    // True when an instance of the pipe is free, waiting at most `timeoutMs`
    // for one; false when there is no such pipe or none became free.
    virtual bool WaitPipe(const char* name, std::uint32_t timeoutMs) = 0;
    // Opens the pipe for reading and writing data, unshared, so that the
    // server can identify the client but not act as it. Read and Write
    // carry its messages.
    virtual OpenStatus OpenPipe(const char* name, OsHandle& handle) = 0;
    // Whether the process at the server end of the pipe `handle` (opened by
    // OpenPipe, nothing sent on it yet) is the proxy service: the process
    // the service manager runs as the installed proxy service (on Windows
    // with the pipe owned by LocalSystem or the service's account), or the
    // one program that an administrator names in the setting
    // TrustedPipeServer for test benches. Anything else is not trusted; the
    // first refusal of each server is also told to the system's debugger
    // output.
    virtual PipeServerCheck CheckPipeServer(OsHandle handle) = 0;

    // --- HID class services ---
    virtual bool HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) = 0;
    // Asks the driver to queue up to `count` input reports; advisory.
    virtual void HidSetInputBuffers(OsHandle handle, std::uint32_t count) = 0;
    // Input and output report lengths, report-ID byte included; false when
    // the preparsed data or the capabilities cannot be had.
    virtual bool HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) = 0;

    // --- the binary itself ---
    // Keeps the library's code in the process until the process ends, so
    // that a host unloading it cannot take it away under a call.
    virtual void KeepLoaded() = 0;

    // --- text ---
    // Converts zero-terminated GBK (code page 936) text to UTF-16, the
    // terminator included. With `capacity` 0 returns the units needed; else
    // the units written, or 0 when the text cannot be converted or does not
    // fit.
    virtual int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) = 0;
};

// The platform this binary was linked with.
Platform& Os();

}  // namespace livescan
