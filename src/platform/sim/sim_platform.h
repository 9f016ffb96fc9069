// The simulated platform: a clock, per-thread message queues, device
// interface lists with simulated devices behind them, named pipes served by
// simulated services, and allocation faults on demand. It is the operating
// system only: the devices and services behind its handles are src/sim's.
//
// Its clock, waits and message queues come from the system it runs on
// (sim_system.h): its own virtual one unless it was made on another. On the
// virtual system time moves only when something sleeps, a transfer waits out
// its time limit, or a test advances the clock, so waits take no real time.
//
// Its device watches report each plug and unplug at the moment it happens:
// the simulated devices tell the platform (DevicesChanged) when they come
// and go, and interfaces added to the lists arrive, so that a watch sees
// every change in the order of the simulation's timeline.
//
// One instance serves the whole process (`Instance()`, in sim_os.cpp); tests
// call Reset() between cases. Every member is safe to call from several
// threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_endpoints.h"
#include "platform/sim/sim_system.h"
#include "platform/watch_book.h"

namespace livescan::sim {

struct StorageInterface {
    std::string path;
    UsbIdentity usb;  // of the USB device that carries it; empty: the system does not say
    OpenStatus openResult = OpenStatus::Ok;
    bool detailFails = false;                    // listed without a node: the index is skipped
    bool detailAllocationFails = false;          // the class is done
    std::shared_ptr<SimStorageEndpoint> device;  // null: opens, every command fails
};

struct HidInterface {
    std::string path;
    OpenStatus openResult = OpenStatus::Ok;
    // What its attributes report, and what the list says of it.
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;  // of its USB device, as the list says it; empty: the system does not say
    bool attributesFail = false;
    bool capsFail = false;
    std::shared_ptr<SimHidEndpoint> device;  // null: a foreign HID device
};

// With bus time on, the data of a mass-storage transfer moves at the
// high-speed bulk rate: 13 packets of 512 bytes in each 125 us microframe.
constexpr std::uint64_t kStorageBusBytesPerSecond = 13u * 512u * 8000u;
// A HID report, in or out, takes one full-speed frame: one 64-byte report a
// millisecond.
constexpr std::uint32_t kHidReportBusMs = 1;

class SimPlatform final : public Platform {
public:
    static SimPlatform& Instance();
    // A platform on `system`, which must outlive it; null: on its own
    // virtual system. The process's platform is Instance(); tests of the
    // platform itself may make others.
    explicit SimPlatform(SimSystem* system = nullptr);
    ~SimPlatform() override;
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    // Empties every list, queue, pipe and fault, removes the hooks and turns
    // bus time off; the virtual clock goes back to `startTick`. The system
    // the platform runs on stays.
    void Reset(std::uint32_t startTick = 1000);

    // --- clock ---
    std::uint32_t Now() const;  // the system's tick count
    // Moves the virtual clock on (on another system: nothing).
    void Advance(std::uint32_t ms);
    // Called on every SleepMs with the time on waking, from the sleeping
    // thread; lets tests act "while the library waits".
    void OnSleep(std::function<void(std::uint32_t now)> hook);
    std::uint64_t SleptMs() const;  // total sleep asked for since Reset

    // --- threads of the virtual system ---
    // Ends the calling thread as TerminateThread ends one: it runs nothing
    // more and holds whatever it holds, parked for good where it stands,
    // and ThreadEnded says it has ended from now on (Reset does not bring
    // it back). Only on the platform's own virtual system.
    [[noreturn]] void EndThisThread();
    int EndedThreads() const;  // ended so, since the process began
    // Called at the start of every Read, Write and ScsiPassThrough, and on
    // every Pause, from the calling thread outside the platform's lock:
    // lets tests end a thread inside a transfer or a lock's wait.
    void OnTransfer(std::function<void()> hook);
    void OnPause(std::function<void()> hook);

    // --- bus time ---
    // Off by default. On, a transfer takes the time the bus needs for it,
    // on the system's clock (see the constants above); the part of a
    // millisecond a storage transfer leaves over is carried to the next.
    void SetBusTime(bool on);
    // Charges the bus time of `bytes` of mass-storage data. The platform
    // charges the pass-through transfers it carries; the simulated proxy
    // service, which drives its device itself, charges those it carries.
    void ChargeStorageData(std::uint32_t bytes);

    // --- device discovery ---
    // Runs on the calling thread before each interface list is taken and
    // before a device watch's first look, outside the platform's lock: a
    // binary may plug its devices in when the library first looks for one.
    void OnListInterfaces(std::function<void()> hook);
    // A device behind an interface has been plugged in or unplugged: the
    // device watches look again and report the difference at once. The
    // simulated devices call it after each change of theirs, without a lock
    // of their own held; adding an interface and Reset call it too.
    void DevicesChanged();
    std::int64_t OpenWatches() const;
    // Every open watch breaks: its next wait is Failed, as when the system's
    // source of announcements fails.
    void BreakDeviceWatches();

    // --- messages of the virtual system (of the calling thread unless a
    // thread is given) ---
    // Queues message `number`; when dispatched, `onDispatch` runs on the
    // dispatching thread. Number 18 is the quit message.
    void PostMessage(std::uint32_t number, std::function<void()> onDispatch = {});
    void PostMessageTo(std::thread::id thread, std::uint32_t number, std::function<void()> onDispatch = {});
    std::size_t QueuedMessages() const;      // of the calling thread
    std::size_t DispatchedMessages() const;  // since Reset, all threads

    // --- device lists ---
    void AddStorage(InterfaceClass cls, StorageInterface entry);
    void AddHid(HidInterface entry);
    void SetListFails(InterfaceClass cls, bool fails);
    // The lists say nothing of the USB device behind a storage interface, as
    // under Wine.
    void SetStorageUsbUnknown(bool unknown);
    // The storage interface listed under `path`, whatever its open result:
    // the view of a proxy service that has more rights than the library.
    bool FindStorage(const std::string& path, StorageInterface& entry) const;
    // The pass-through as Linux's sg driver has it: a command whose wait
    // ends by its stop or its time is left with the device (Abandoned), and
    // the handle takes no further command. Off by default (as Windows, which
    // calls the command back). AbandonedCommands counts them since Reset.
    void SetPassThroughAbandons(bool abandons);
    int AbandonedCommands() const;

    // --- pipes ---
    void ServePipe(const std::string& name, std::shared_ptr<PipeServer> server);
    void StopPipe(const std::string& name);
    // The process the service manager reports running as the installed
    // proxy service; 0 (after Reset): none runs.
    void SetInstalledProxyService(std::uint32_t process);
    std::uint32_t InstalledProxyService() const;
    // The administrator's setting TrustedPipeServer: one program's full
    // path, compared without regard to case; empty (after Reset): absent.
    void SetTrustedPipeServer(const std::string& program);
    // The refusals CheckPipeServer told the debugger output since Reset,
    // and the last one's text.
    int PipeRefusalsTold() const;
    std::string LastPipeRefusal() const;

    // --- memory ---
    // The allocation `n` allocations from now fails (1 = the next one); 0 none.
    void FailAllocation(int n);
    // Every allocation larger than `bytes` fails; 0 none.
    void FailAllocationsAbove(std::size_t bytes);
    std::int64_t LiveAllocations() const;
    std::int64_t OpenHandles() const;  // device and pipe handles
    std::int64_t OpenStopSignals() const;
    // How often the library asked to be kept loaded.
    int KeepLoadedCalls() const;

    // --- Platform ---
    std::uint32_t TickCount() override;
    void SleepMs(std::uint32_t ms) override;
    void Yield() override;
    ThreadMark ThisThread() override;
    bool ThreadEnded(ThreadMark mark) override;
    void Pause() override;
    MessageTake TakeMessage(std::uint32_t first, std::uint32_t last) override;
    void* Allocate(std::size_t bytes) override;
    void Release(void* block) override;
    void* OpenInterfaceList(InterfaceClass cls) override;
    ListStep ListInterface(void* list, std::uint32_t index, InterfaceEntry& entry) override;
    void CloseInterfaceList(void* list) override;
    OpenStatus OpenDevice(const char* path, OsHandle& handle) override;
    bool CloseHandle(OsHandle handle) override;
    OsHandle NewStopSignal() override;
    void RaiseStop(OsHandle stop) override;
    bool StopRaised(OsHandle stop) override;
    IoStatus Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                  std::uint32_t& done) override;
    IoStatus Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                   std::uint32_t& done) override;
    IoStatus ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs, OsHandle stop,
                             std::uint32_t& moved) override;
    // The watch's waits: on the virtual system a wait with a time limit that
    // finds nothing lets its time pass at once (the clock moves on, and a
    // timed replug that falls within it is reported); one without a limit
    // blocks until an event or the stop. On another system they take real
    // time.
    void* OpenDeviceWatch() override;
    IoStatus NextDeviceEvent(void* watch, std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event) override;
    void CloseDeviceWatch(void* watch) override;
    bool WaitPipe(const char* name, std::uint32_t timeoutMs) override;
    OpenStatus OpenPipe(const char* name, OsHandle& handle) override;
    PipeServerCheck CheckPipeServer(OsHandle handle) override;
    bool HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override;
    void KeepLoaded() override;
    int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) override;

private:
    struct State;
    std::unique_ptr<State> state_;
    SimSystem& System() const;
    // A transfer that found nothing: its time runs out, or its stop ends it.
    IoStatus NothingCame(std::uint32_t timeoutMs, const Stopped& stopped);
    void ChargeHidReport();
    void RunTransferHook();
    struct Watch;
    // What OpenInterfaceList lists of `cls` now: each entry with its step.
    void Snapshot(InterfaceClass cls, std::vector<InterfaceEntry>& entries, std::vector<ListStep>& steps);
    // Every interface listed now, for the watches; `looked` gets the classes
    // listed whole.
    std::vector<WatchedInterface> Present(ClassMask& looked);
    // Each watch looks again; the caller holds the watches' lock.
    void LookAgain();
    // Calls the hook set by OnListInterfaces, if any, with no lock held.
    void ListHook();
    // Reset's part under the platform's lock.
    void ResetLists(std::uint32_t startTick);
};

}  // namespace livescan::sim
