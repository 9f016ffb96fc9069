// The one seam between the library and the operating system.
//
// Everything the core needs from the system goes through `Platform`, and
// the core never includes a system header. Three backends implement it:
// platform/win32 (the Windows API: setup and configuration manager lists
// and notifications, overlapped I/O, the SCSI pass-through, named pipes, the
// HID class services, the thread's message queue), platform/linux (libudev
// lists and monitor, the sg driver's asynchronous commands on scsi_generic
// nodes, hidraw under poll, eventfd stop signals, iconv) and platform/sim
// (the simulated operating system of the tests, tools, the proxy service's
// --simulate mode and the simulated-device builds). platform/null is the smallest one that satisfies the seam: a
// system with no devices. Which backend serves a binary is fixed when it is
// linked: each defines `Os()` in a file of its own.
//
// The seam speaks its own terms. A listed interface says what it is as the
// seam describes it (its class, the USB device it belongs to, the node to
// open, why there is none); only a backend knows how its system spells a
// device (a Windows instance identifier, a sysfs path). Failures are "access
// denied", "timed out", "cancelled", "closed" or "failed", never a raw
// system code. Every member below is safe to call from several threads at
// once, on different handles or the same one, unless it says otherwise.
//
// Operations that a system may lack have one default here, documented with
// them (the thread's message queue, the named-pipe client, the HID input
// queue, the device watch); a backend overrides them only where its system
// has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace livescan {

// An opened device, pipe or stop signal. kInvalidHandle is never a valid one.
using OsHandle = std::intptr_t;
constexpr OsHandle kInvalidHandle = -1;

// The interface classes the library searches, each listed on its own.
enum class InterfaceClass { Disk, CdRom, Hid };

// What the system says of the USB device that an interface belongs to: for
// a disk or CD-ROM interface the USB device that carries the storage
// function, for a HID interface its own device. Each part is absent when the
// system does not say (the device is not on USB, or the system cannot tell).
struct UsbIdentity {
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
    std::string serial;  // the device's serial number; empty when unknown
};

// One listed interface.
struct InterfaceEntry {
    InterfaceClass kind = InterfaceClass::Disk;
    // The node to open with OpenDevice, in the system's own form (a device
    // interface path, /dev/sg2). Empty when the interface has none.
    std::string node;
    UsbIdentity usb;
    // Why the interface has no node to open, and what would give it one, for
    // a person to read (a driver to load, a record the system cannot read).
    // Empty when there is a node.
    std::string noNode;
};

// One step of an interface enumeration.
enum class ListStep {
    Found,      // `entry` describes the interface at this index, with its node
    Skip,       // the interface at this index has no node to open (`entry.noNode` says why); go on
    ClassDone,  // no memory for the entry: this class is done
    End,        // no interface at this index: the enumeration is over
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
    // The pass-through only: the wait ended (its time ran out, or its stop
    // was raised: StopRaised tells which) while the command was with the
    // device, and the system cannot call a command back. The handle is left
    // with it and takes no further command; close it and open the node again.
    Abandoned,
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

// What a device watch reports (Platform::OpenDeviceWatch).
enum class DeviceChange {
    Present,  // the interface was present when the watch began
    Listed,   // every interface present when the watch began has been reported (once; no entry)
    Arrived,  // the interface has come since
    Removed,  // an interface reported before has gone; the entry is as it was reported
};

struct DeviceEvent {
    DeviceChange change = DeviceChange::Listed;
    InterfaceEntry entry;  // empty for Listed
};

// How often the seam's default device watch looks at the lists again.
constexpr std::uint32_t kWatchRelistMs = 1000;

// Whether the process serving a pipe is the one the library may speak to.
struct PipeServerCheck {
    bool trusted = false;
    std::string reason;  // when not trusted: who serves the pipe, and why that is not the proxy service
};

// Result of taking one queued message of the calling thread.
enum class MessageTake { None, Dispatched, Quit };

// A thread, as the system can tell later whether it has ended: what a lock
// records of its owner (platform/owned_locks.h). kNoThread is never a
// thread's.
using ThreadMark = std::uint64_t;
constexpr ThreadMark kNoThread = 0;

class Platform {
public:
    virtual ~Platform() = default;

    // --- clock and waits ---

    // Milliseconds since some start, on a clock that never goes back; wraps
    // at 2^32.
    virtual std::uint32_t TickCount() = 0;
    // Blocks the calling thread for about `ms` milliseconds (never less);
    // 0 may return at once.
    virtual void SleepMs(std::uint32_t ms) = 0;
    // Gives up the rest of the calling thread's time slice; never sleeps.
    virtual void Yield() = 0;

    // --- threads ---

    // The calling thread's mark: the same on every call from one thread,
    // another thread's while both exist. Cheap: locks take it each time.
    virtual ThreadMark ThisThread() = 0;
    // True once the thread `mark` names has ended, whatever ended it: it
    // returned, or it was killed wherever it stood, with whatever it held
    // (Windows' TerminateThread; a thread ended by the exit system call on
    // Linux). This is what "its owner is gone" means for a lock. Never true
    // for a thread that runs: when the system cannot tell (a mark whose
    // number the system may have given to another running thread since, a
    // thread the library may not look at), false. Default, for a system
    // that cannot tell at all: false, always; a lock whose owner is gone is
    // then waited for as for a living one.
    virtual bool ThreadEnded(ThreadMark /*mark*/) { return false; }
    // Blocks the calling thread for a short real while (about a
    // millisecond, longer where the system's sleeps are coarser): what a
    // lock's waiter does between its looks at the lock. Unlike SleepMs it
    // moves no simulated clock.
    virtual void Pause() = 0;

    // --- the calling thread's message queue ---

    // Removes the first queued message of the calling thread numbered
    // first..last (for any window of the thread, or a thread message). A
    // quit message is removed and reported as Quit, not dispatched; any
    // other is translated and dispatched (its window procedure may call the
    // library again) before this returns Dispatched. None when no message in
    // the range is queued. Default, for a system without thread message
    // queues: None, always; a wait then simply waits.
    virtual MessageTake TakeMessage(std::uint32_t /*first*/, std::uint32_t /*last*/) { return MessageTake::None; }

    // --- memory ---

    // A block of at least `bytes` bytes (also for 0), aligned for any type;
    // null when none can be had. Never throws.
    virtual void* Allocate(std::size_t bytes) = 0;
    // Frees a block from Allocate; null is ignored.
    virtual void Release(void* block) = 0;

    // --- device interface lists ---

    // A snapshot of the interfaces of `cls` present now; null when the list
    // cannot be had. Listing opens nothing.
    virtual void* OpenInterfaceList(InterfaceClass cls) = 0;
    // The interface at `index` (0, 1, 2, ... in the system's order) of an
    // open list. `entry` is written on Found and Skip only.
    virtual ListStep ListInterface(void* list, std::uint32_t index, InterfaceEntry& entry) = 0;
    // Frees a list from OpenInterfaceList; null is ignored.
    virtual void CloseInterfaceList(void* list) = 0;

    // --- files and devices ---

    // Opens a listed node for reading and writing, shared for reading and
    // writing, for the bounded transfers below. Ok with `handle` set;
    // AccessDenied when the system refuses this user (the node exists);
    // Failed otherwise (no such node, unplugged, any other error), with
    // `handle` kInvalidHandle.
    virtual OpenStatus OpenDevice(const char* node, OsHandle& handle) = 0;
    // Closes a device, pipe or stop signal handle. False when the system
    // reports the close failed; the handle is unusable either way.
    virtual bool CloseHandle(OsHandle handle) = 0;

    // --- stop signals ---

    // A signal that ends transfers from any thread: once raised, every
    // transfer given it ends at once with Cancelled, those waiting and those
    // begun later. kInvalidHandle when none can be had (transfers given that
    // one run to their time limit). Freed with CloseHandle.
    virtual OsHandle NewStopSignal() = 0;
    // Raises `stop`; raising it again, or kInvalidHandle, does nothing.
    virtual void RaiseStop(OsHandle stop) = 0;
    // True once `stop` has been raised; false for kInvalidHandle.
    virtual bool StopRaised(OsHandle stop) = 0;

    // --- bounded transfers on a device or pipe handle ---

    // One read of what the handle has, at most `length` bytes: a whole input
    // report of a HID device (report-ID byte first), or the bytes a pipe
    // holds (a message may arrive over several reads). Waits at most
    // `timeoutMs` for them, or until `stop` (may be kInvalidHandle) is
    // raised. Done with `done` set; TimedOut, Cancelled, Closed or Failed
    // with `done` 0.
    virtual IoStatus Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                          std::uint32_t& done) = 0;
    // One write of all `length` bytes (a whole output report of a HID
    // device, report-ID byte first), within `timeoutMs` or until `stop`.
    // Done only when every byte went; `done` says how many did.
    virtual IoStatus Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                           OsHandle stop, std::uint32_t& done) = 0;

    // --- SCSI pass-through on a disk or CD-ROM node ---

    // Carries one command block with its data to the device and waits at
    // most `waitMs` for it to end, or until `stop` is raised. Done only when
    // the request completed and the device ended it with SCSI status GOOD
    // (a CHECK CONDITION is Failed); `moved` then holds the bytes the device
    // moved, at most request.length, and is 0 otherwise. TimedOut and
    // Cancelled when the wait ended first and the request was called back.
    // Abandoned when the wait ended first and the system cannot call a
    // command back (Linux's sg driver): the command stays with the device,
    // every later pass-through on the handle is Failed at once without
    // sending anything, and the caller closes the handle and opens the node
    // again before its next command. Whatever the outcome, nothing reaches
    // `request.data` once this has returned. A stop already raised sends
    // nothing: Cancelled.
    virtual IoStatus ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs, OsHandle stop,
                                     std::uint32_t& moved) = 0;

    // --- named pipes, the client's side (the proxy service) ---

    // True when an instance of the pipe `name` is free, waiting at most
    // `timeoutMs` for one; false when there is no such pipe or none became
    // free in time. Default, for a system without the proxy service: false.
    virtual bool WaitPipe(const char* /*name*/, std::uint32_t /*timeoutMs*/) { return false; }
    // Opens the pipe for reading and writing data, unshared, so that its
    // server can identify the client but not act as it; Read and Write carry
    // its messages. Default: Failed, `handle` kInvalidHandle.
    virtual OpenStatus OpenPipe(const char* /*name*/, OsHandle& handle) {
        handle = kInvalidHandle;
        return OpenStatus::Failed;
    }
    // Whether the process at the server end of the pipe `handle` (opened by
    // OpenPipe, nothing sent on it yet) is the proxy service: the process
    // the service manager runs as the installed proxy service (on Windows
    // with the pipe owned by LocalSystem or the service's account), or the
    // one program that an administrator names in the setting
    // TrustedPipeServer for test benches. Anything else is not trusted, and
    // `reason` says who serves it; the first refusal of each server is also
    // told to the system's debugger output. Default: not trusted.
    virtual PipeServerCheck CheckPipeServer(OsHandle /*handle*/) {
        return PipeServerCheck{false, "this system has no proxy service"};
    }

    // --- watching interfaces arrive and leave ---

    // Starts watching the interfaces of the disk, CD-ROM and HID classes.
    // Its first events are the interfaces present now (Present, one each,
    // then Listed once), and then each arrival and removal as the system
    // announces it: the watch is under way before it looks, so no change is
    // lost between that first look and the announcements, and a consumer
    // that needs the present set takes it from here rather than from a list
    // of its own. Each entry is as OpenInterfaceList would list it; a removal
    // carries the entry as it was reported. An interface whose entry changes
    // (a storage interface whose node appears when its driver is loaded) is
    // reported removed, then arrived as it is now. Null when no watch can be
    // had (no memory, the system refuses one).
    //
    // Default, for a system that announces nothing: a watch that lists the
    // three classes anew every kWatchRelistMs and reports the differences.
    // It cannot see what happens between two looks: an interface that comes
    // and goes is not reported, and one unplugged and plugged back at the
    // same node is reported neither removed nor arrived (its open handles
    // fail as the device's would). A look that cannot be had (a list that
    // fails) changes nothing.
    virtual void* OpenDeviceWatch();
    // Takes the watch's next event, waiting at most `timeoutMs` for one (0:
    // not at all; kNoTimeLimit: as long as it takes), or until `stop` (may be
    // kInvalidHandle) is raised, which ends the wait within a few tens of
    // milliseconds and wins over an event waiting. Done with `event`
    // written; TimedOut or Cancelled with nothing taken (the next event
    // waits for a call with another stop); Failed when the watch can report
    // nothing more (the system's source has broken, or no memory for an
    // event): close it and open another, whose first events give the present
    // set anew. One thread at a time on a watch. Default: the relisting
    // watch's.
    virtual IoStatus NextDeviceEvent(void* watch, std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event);
    // Ends a watch from OpenDeviceWatch and frees it; null is ignored. Never
    // while a NextDeviceEvent on it runs: raise that call's stop and let it
    // return first. Waits for nothing but a system callback under way, which
    // only queues an announcement. Default: the relisting watch's.
    virtual void CloseDeviceWatch(void* watch);

    // --- HID class services on a HID node ---

    // The vendor and product identifiers the device reports; false when
    // they cannot be read (the node is not a HID device's, or it does not
    // answer).
    virtual bool HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) = 0;
    // Asks the driver to queue up to `count` input reports for the handle;
    // advisory. Default, for a system whose driver queues reports of its own
    // accord: nothing.
    virtual void HidSetInputBuffers(OsHandle /*handle*/, std::uint32_t /*count*/) {}
    // Input and output report lengths, report-ID byte included; false when
    // the device's report description cannot be had or is refused.
    virtual bool HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) = 0;

    // --- the binary itself ---

    // Keeps the library's code in the process until the process ends, so
    // that a host unloading it cannot take it away under a call. Called once
    // per process, from the first export call.
    virtual void KeepLoaded() = 0;

    // --- text ---

    // Converts zero-terminated GBK (code page 936) text to UTF-16, the
    // terminator included. With `capacity` 0 returns the units needed; else
    // the units written, or 0 when the text cannot be converted or does not
    // fit.
    virtual int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) = 0;
};

// The platform this binary was linked with. Built on first use and never
// destroyed: the session releases its links while the library unloads.
Platform& Os();

}  // namespace livescan
