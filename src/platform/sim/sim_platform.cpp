#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <set>

namespace livescan::sim {

namespace {

constexpr std::uint32_t kQuitMessage = 18;

// On a real clock, a watch's wait looks again this often for a change no
// device has told of (a replug timed on the clock).
constexpr std::uint32_t kRealWatchSliceMs = 20;

struct Message {
    std::uint32_t number;
    std::function<void()> onDispatch;
};

struct ListSnapshot {
    InterfaceClass cls;
    std::vector<InterfaceEntry> entries;
    std::vector<ListStep> steps;  // Found, Skip or ClassDone per index
};

struct OpenObject {
    enum class Kind { Storage, Hid, Pipe } kind;
    std::shared_ptr<SimStorageEndpoint> storage;  // null: a foreign disk
    std::shared_ptr<SimHidEndpoint> hid;
    std::shared_ptr<PipeServer::Connection> pipe;
    std::vector<std::uint8_t> pending;  // pipe bytes not yet read
    std::size_t hidIndex = 0;           // the HID interface opened
    bool abandoned = false;             // a command was left with the device: no more
    PipeServer::Process pipeServer{};   // who serves the pipe
};

// Set on a thread while its watches look again: a device that changes as it
// is asked whether it is plugged in (a timed replug) tells the platform,
// which is looking already.
thread_local bool lookingAgain = false;

int ClassIndex(InterfaceClass cls) {
    return static_cast<int>(cls);
}

}  // namespace

ThreadMark SimSystem::ThisThread() {
    static std::atomic<ThreadMark> last{kNoThread};
    static thread_local const ThreadMark mark = last.fetch_add(1) + 1;
    return mark;
}

void SimSystem::Pause() {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

namespace {

// The system a platform runs on unless it was made on another: a clock that
// moves only when it is moved, and a message queue per thread.
class VirtualSystem final : public SimSystem {
public:
    std::uint32_t TickCount() override { return tick_.load(); }
    std::uint32_t Sleep(std::uint32_t ms) override { return tick_.fetch_add(ms) + ms; }
    // Nothing comes, and the whole time passes at once: the clock jumps.
    bool WaitOut(std::uint32_t timeoutMs, const Stopped&) override {
        if (timeoutMs != kNoTimeLimit) tick_.fetch_add(timeoutMs);
        return false;
    }
    void BusBusy(std::uint32_t ms) override { tick_.fetch_add(ms); }
    MessageTake TakeMessage(std::uint32_t first, std::uint32_t last) override;
    void KeepLoaded() override {}
    // A thread has ended only when a test ended it (SimPlatform::EndThisThread).
    bool ThreadEnded(ThreadMark mark) override {
        std::lock_guard<std::mutex> hold(mutex_);
        return ended_.count(mark) != 0;
    }
    void End(ThreadMark mark) {
        std::lock_guard<std::mutex> hold(mutex_);
        ended_.insert(mark);
    }
    int Ended() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return static_cast<int>(ended_.size());
    }

    void Reset(std::uint32_t startTick) {
        std::lock_guard<std::mutex> hold(mutex_);
        tick_ = startTick;
        queues_.clear();
        dispatched_ = 0;
    }
    void Advance(std::uint32_t ms) { tick_.fetch_add(ms); }
    void Post(std::thread::id thread, std::uint32_t number, std::function<void()> onDispatch) {
        std::lock_guard<std::mutex> hold(mutex_);
        queues_[thread].push_back(Message{number, std::move(onDispatch)});
    }
    std::size_t Queued(std::thread::id thread) const {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = queues_.find(thread);
        return it == queues_.end() ? 0 : it->second.size();
    }
    std::size_t Dispatched() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return dispatched_;
    }

private:
    mutable std::mutex mutex_;
    std::atomic<std::uint32_t> tick_{1000};
    std::map<std::thread::id, std::deque<Message>> queues_;
    std::size_t dispatched_ = 0;
    std::set<ThreadMark> ended_;  // kept through Reset: an ended thread stays parked
};

MessageTake VirtualSystem::TakeMessage(std::uint32_t first, std::uint32_t last) {
    Message taken;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = queues_.find(std::this_thread::get_id());
        if (it == queues_.end()) return MessageTake::None;
        auto& queue = it->second;
        auto message = queue.begin();
        while (message != queue.end() && (message->number < first || message->number > last)) ++message;
        if (message == queue.end()) return MessageTake::None;
        taken = std::move(*message);
        queue.erase(message);
        if (taken.number == kQuitMessage) return MessageTake::Quit;
        ++dispatched_;
    }
    // The window procedure runs without the queue's lock: it may call back
    // into the library.
    if (taken.onDispatch) taken.onDispatch();
    return MessageTake::Dispatched;
}

}  // namespace

struct SimPlatform::State {
    mutable std::mutex mutex;
    VirtualSystem virtualSystem;
    SimSystem* system = nullptr;  // the system in use: &virtualSystem unless made on another
    std::atomic<std::uint64_t> slept{0};
    std::function<void(std::uint32_t)> sleepHook;
    std::function<void()> listHook;
    std::function<void()> transferHook;
    std::function<void()> pauseHook;

    bool busTime = false;
    std::uint64_t busCarry = 0;  // storage bytes x 1000 not yet charged as a whole millisecond

    std::vector<StorageInterface> storage[2];
    std::vector<HidInterface> hids;
    bool listFails[3] = {false, false, false};
    bool storageUsbUnknown = false;

    std::map<OsHandle, OpenObject> handles;
    std::map<OsHandle, std::shared_ptr<std::atomic<bool>>> stops;
    OsHandle nextHandle = 0x100;
    int keepLoaded = 0;

    std::map<std::string, std::shared_ptr<PipeServer>> pipes;
    std::uint32_t installedProxyService = 0;
    std::string trustedPipeServer;
    int pipeRefusalsTold = 0;
    std::string lastPipeRefusal;

    int failAllocationIn = 0;
    std::size_t failAllocationsAbove = 0;
    std::atomic<std::int64_t> liveAllocations{0};

    bool abandons = false;
    int abandonedCommands = 0;

    // Taken before `mutex`, never while it is held.
    std::mutex watchMutex;
    std::condition_variable watchChanged;
    std::vector<Watch*> watches;
    std::atomic<int> watchCount{0};

    OsHandle AddHandle(OpenObject object) {
        const OsHandle handle = nextHandle++;
        handles.emplace(handle, std::move(object));
        return handle;
    }

    OpenObject* Find(OsHandle handle) {
        auto it = handles.find(handle);
        return it == handles.end() ? nullptr : &it->second;
    }

    std::shared_ptr<std::atomic<bool>> StopFlag(OsHandle stop) {
        std::lock_guard<std::mutex> hold(mutex);
        auto it = stops.find(stop);
        return it == stops.end() ? nullptr : it->second;
    }

    // The stop predicate a device is handed; it outlives the signal's handle.
    Stopped StoppedBy(OsHandle stop) {
        std::shared_ptr<std::atomic<bool>> flag = StopFlag(stop);
        return [flag] { return flag && flag->load(); };
    }
};

struct SimPlatform::Watch {
    WatchBook book;
    bool broken = false;
};

SimPlatform::SimPlatform(SimSystem* system) : state_(std::make_unique<State>()) {
    state_->system = system != nullptr ? system : &state_->virtualSystem;
}

SimSystem& SimPlatform::System() const {
    return *state_->system;
}

SimPlatform::~SimPlatform() {
    for (Watch* watch : state_->watches) delete watch;
}

void SimPlatform::Reset(std::uint32_t startTick) {
    ResetLists(startTick);
    // What the lists held has gone: open watches report it removed.
    DevicesChanged();
}

void SimPlatform::ResetLists(std::uint32_t startTick) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    State& s = *state_;
    s.virtualSystem.Reset(startTick);
    s.slept = 0;
    s.sleepHook = nullptr;
    s.listHook = nullptr;
    s.transferHook = nullptr;
    s.pauseHook = nullptr;
    s.busTime = false;
    s.busCarry = 0;
    s.storage[0].clear();
    s.storage[1].clear();
    s.hids.clear();
    for (bool& fails : s.listFails) fails = false;
    s.storageUsbUnknown = false;
    s.handles.clear();
    s.stops.clear();
    s.keepLoaded = 0;
    s.pipes.clear();
    s.installedProxyService = 0;
    s.trustedPipeServer.clear();
    s.pipeRefusalsTold = 0;
    s.lastPipeRefusal.clear();
    s.failAllocationIn = 0;
    s.failAllocationsAbove = 0;
    s.abandons = false;
    s.abandonedCommands = 0;
}

// --- clock ---

std::uint32_t SimPlatform::Now() const {
    return System().TickCount();
}

void SimPlatform::Advance(std::uint32_t ms) {
    state_->virtualSystem.Advance(ms);
    // A timed replug may have come due.
    if (state_->watchCount.load() > 0) DevicesChanged();
}

void SimPlatform::OnSleep(std::function<void(std::uint32_t)> hook) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->sleepHook = std::move(hook);
}

std::uint64_t SimPlatform::SleptMs() const {
    return state_->slept.load();
}

std::uint32_t SimPlatform::TickCount() {
    return System().TickCount();
}

void SimPlatform::SleepMs(std::uint32_t ms) {
    const std::uint32_t now = System().Sleep(ms);
    state_->slept.fetch_add(ms);
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        hook = state_->sleepHook;
    }
    if (hook) hook(now);
    if (state_->watchCount.load() > 0) DevicesChanged();
}

void SimPlatform::Yield() {
    std::this_thread::yield();
}

// --- threads ---

ThreadMark SimPlatform::ThisThread() {
    return System().ThisThread();
}

bool SimPlatform::ThreadEnded(ThreadMark mark) {
    return System().ThreadEnded(mark);
}

void SimPlatform::Pause() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        hook = state_->pauseHook;
    }
    if (hook) hook();
    System().Pause();
}

void SimPlatform::EndThisThread() {
    state_->virtualSystem.End(state_->virtualSystem.ThisThread());
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int SimPlatform::EndedThreads() const {
    return state_->virtualSystem.Ended();
}

void SimPlatform::OnTransfer(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->transferHook = std::move(hook);
}

void SimPlatform::OnPause(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->pauseHook = std::move(hook);
}

void SimPlatform::RunTransferHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        hook = state_->transferHook;
    }
    if (hook) hook();
}

// --- messages ---

void SimPlatform::PostMessage(std::uint32_t number, std::function<void()> onDispatch) {
    PostMessageTo(std::this_thread::get_id(), number, std::move(onDispatch));
}

void SimPlatform::PostMessageTo(std::thread::id thread, std::uint32_t number, std::function<void()> onDispatch) {
    state_->virtualSystem.Post(thread, number, std::move(onDispatch));
}

std::size_t SimPlatform::QueuedMessages() const {
    return state_->virtualSystem.Queued(std::this_thread::get_id());
}

std::size_t SimPlatform::DispatchedMessages() const {
    return state_->virtualSystem.Dispatched();
}

MessageTake SimPlatform::TakeMessage(std::uint32_t first, std::uint32_t last) {
    return System().TakeMessage(first, last);
}

// --- bus time ---

void SimPlatform::SetBusTime(bool on) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->busTime = on;
    state_->busCarry = 0;
}

void SimPlatform::ChargeStorageData(std::uint32_t bytes) {
    std::uint64_t ms = 0;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (!state_->busTime) return;
        state_->busCarry += static_cast<std::uint64_t>(bytes) * 1000u;
        ms = state_->busCarry / kStorageBusBytesPerSecond;
        state_->busCarry %= kStorageBusBytesPerSecond;
    }
    if (ms > 0) System().BusBusy(static_cast<std::uint32_t>(ms));
}

void SimPlatform::ChargeHidReport() {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (!state_->busTime) return;
    }
    System().BusBusy(kHidReportBusMs);
}

// --- device discovery ---

void SimPlatform::OnListInterfaces(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->listHook = std::move(hook);
}

// --- device lists ---

void SimPlatform::AddStorage(InterfaceClass cls, StorageInterface entry) {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        state_->storage[cls == InterfaceClass::CdRom ? 1 : 0].push_back(std::move(entry));
    }
    DevicesChanged();
}

void SimPlatform::AddHid(HidInterface entry) {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        state_->hids.push_back(std::move(entry));
    }
    DevicesChanged();
}

void SimPlatform::SetListFails(InterfaceClass cls, bool fails) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->listFails[ClassIndex(cls)] = fails;
}

void SimPlatform::SetStorageUsbUnknown(bool unknown) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->storageUsbUnknown = unknown;
}

bool SimPlatform::FindStorage(const std::string& path, StorageInterface& entry) const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    for (const auto& list : state_->storage) {
        for (const StorageInterface& s : list) {
            if (s.path != path) continue;
            entry = s;
            return true;
        }
    }
    return false;
}

void SimPlatform::Snapshot(InterfaceClass cls, std::vector<InterfaceEntry>& entries, std::vector<ListStep>& steps) {
    std::vector<StorageInterface> storage;
    std::vector<HidInterface> hids;
    bool usbUnknown = false;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (cls == InterfaceClass::Hid) {
            hids = state_->hids;
        } else {
            storage = state_->storage[cls == InterfaceClass::CdRom ? 1 : 0];
        }
        usbUnknown = state_->storageUsbUnknown;
    }
    // Only present devices are listed: an unplugged one has vanished.
    for (const StorageInterface& s : storage) {
        if (s.device && !s.device->Plugged()) continue;
        InterfaceEntry entry;
        entry.kind = cls;
        if (!usbUnknown) entry.usb = s.usb;
        if (s.detailFails) {
            entry.noNode = "its interface detail record cannot be read";
        } else {
            entry.node = s.path;
        }
        entries.push_back(std::move(entry));
        steps.push_back(s.detailAllocationFails ? ListStep::ClassDone
                        : s.detailFails         ? ListStep::Skip
                                                : ListStep::Found);
    }
    for (const HidInterface& h : hids) {
        if (h.device && !h.device->Plugged()) continue;
        InterfaceEntry entry;
        entry.kind = cls;
        entry.node = h.path;
        entry.usb.vendor = h.vendorId;
        entry.usb.product = h.productId;
        entry.usb.serial = h.serial;
        entries.push_back(std::move(entry));
        steps.push_back(ListStep::Found);
    }
}

void* SimPlatform::OpenInterfaceList(InterfaceClass cls) {
    ListHook();
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (state_->listFails[ClassIndex(cls)]) return nullptr;
    }
    auto* list = new ListSnapshot{cls, {}, {}};
    Snapshot(cls, list->entries, list->steps);
    return list;
}

ListStep SimPlatform::ListInterface(void* list, std::uint32_t index, InterfaceEntry& entry) {
    auto* snapshot = static_cast<ListSnapshot*>(list);
    if (index >= snapshot->entries.size()) return ListStep::End;
    if (snapshot->steps[index] != ListStep::ClassDone) entry = snapshot->entries[index];
    return snapshot->steps[index];
}

void SimPlatform::CloseInterfaceList(void* list) {
    delete static_cast<ListSnapshot*>(list);
}

// --- files and devices ---

OpenStatus SimPlatform::OpenDevice(const char* path, OsHandle& handle) {
    handle = kInvalidHandle;
    if (path == nullptr) return OpenStatus::Failed;
    std::lock_guard<std::mutex> hold(state_->mutex);
    for (auto& list : state_->storage) {
        for (const StorageInterface& s : list) {
            if (s.path != path) continue;
            if (s.device && !s.device->Plugged()) return OpenStatus::Failed;
            if (s.openResult != OpenStatus::Ok) return s.openResult;
            handle = state_->AddHandle(OpenObject{OpenObject::Kind::Storage, s.device, nullptr, nullptr, {}});
            return OpenStatus::Ok;
        }
    }
    for (std::size_t i = 0; i < state_->hids.size(); ++i) {
        const HidInterface& h = state_->hids[i];
        if (h.path != path) continue;
        if (h.device && !h.device->Plugged()) return OpenStatus::Failed;
        if (h.openResult != OpenStatus::Ok) return h.openResult;
        handle = state_->AddHandle(OpenObject{OpenObject::Kind::Hid, nullptr, h.device, nullptr, {}, i});
        return OpenStatus::Ok;
    }
    return OpenStatus::Failed;
}

bool SimPlatform::CloseHandle(OsHandle handle) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->stops.erase(handle) != 0) return true;
    auto it = state_->handles.find(handle);
    if (it == state_->handles.end()) return false;
    const bool fails = it->second.storage && it->second.storage->CloseFails();
    // The handle is gone whether or not the close was reported good.
    state_->handles.erase(it);
    return !fails;
}

// --- stop signals ---

OsHandle SimPlatform::NewStopSignal() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    const OsHandle handle = state_->nextHandle++;
    state_->stops.emplace(handle, std::make_shared<std::atomic<bool>>(false));
    return handle;
}

void SimPlatform::RaiseStop(OsHandle stop) {
    auto flag = state_->StopFlag(stop);
    if (!flag) return;
    flag->store(true);
    // A watch's wait without a time limit wakes to see it.
    { std::lock_guard<std::mutex> hold(state_->watchMutex); }
    state_->watchChanged.notify_all();
}

bool SimPlatform::StopRaised(OsHandle stop) {
    auto flag = state_->StopFlag(stop);
    return flag && flag->load();
}

// --- bounded transfers ---

IoStatus SimPlatform::NothingCame(std::uint32_t timeoutMs, const Stopped& stopped) {
    return System().WaitOut(timeoutMs, stopped) ? IoStatus::Cancelled : IoStatus::TimedOut;
}

IoStatus SimPlatform::Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs, OsHandle stop,
                           std::uint32_t& done) {
    done = 0;
    RunTransferHook();
    const Stopped stopped = state_->StoppedBy(stop);
    std::shared_ptr<SimHidEndpoint> hid;
    std::shared_ptr<PipeServer::Connection> pipe;
    std::vector<std::uint8_t> pending;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        OpenObject* object = state_->Find(handle);
        if (object == nullptr) return IoStatus::Failed;
        hid = object->hid;
        pipe = object->pipe;
        if (pipe) pending.swap(object->pending);
    }
    if (stopped()) return IoStatus::Cancelled;
    if (hid) {
        const IoStatus status = hid->ReadReport(static_cast<std::uint8_t*>(buffer), length, done, stopped);
        if (status == IoStatus::TimedOut) return NothingCame(timeoutMs, stopped);
        if (status == IoStatus::Done) ChargeHidReport();
        return status;
    }
    if (!pipe) return IoStatus::Failed;
    if (length == 0) return IoStatus::Done;
    if (pending.empty()) {
        if (!pipe->Read(pending, length, stopped)) return IoStatus::Closed;
        if (pending.empty()) {
            if (stopped()) return IoStatus::Cancelled;
            return NothingCame(timeoutMs, stopped);
        }
    }
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(length, pending.size()));
    std::memcpy(buffer, pending.data(), n);
    done = n;
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (OpenObject* object = state_->Find(handle)) {
        object->pending.assign(pending.begin() + n, pending.end());
    }
    return IoStatus::Done;
}

IoStatus SimPlatform::Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t, OsHandle stop,
                            std::uint32_t& done) {
    done = 0;
    RunTransferHook();
    std::shared_ptr<SimHidEndpoint> hid;
    std::shared_ptr<PipeServer::Connection> pipe;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        OpenObject* object = state_->Find(handle);
        if (object == nullptr) return IoStatus::Failed;
        hid = object->hid;
        pipe = object->pipe;
    }
    if (state_->StoppedBy(stop)()) return IoStatus::Cancelled;
    if (hid) {
        const IoStatus status = hid->WriteReport(static_cast<const std::uint8_t*>(buffer), length, done);
        if (status == IoStatus::Done) ChargeHidReport();
        return status;
    }
    if (pipe) {
        if (!pipe->Write(static_cast<const std::uint8_t*>(buffer), length)) return IoStatus::Closed;
        done = length;
        return IoStatus::Done;
    }
    return IoStatus::Failed;
}

IoStatus SimPlatform::ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs, OsHandle stop,
                                      std::uint32_t& moved) {
    moved = 0;
    RunTransferHook();
    std::shared_ptr<SimStorageEndpoint> device;
    bool abandons = false;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        OpenObject* object = state_->Find(handle);
        if (object == nullptr || object->kind != OpenObject::Kind::Storage || object->abandoned) {
            return IoStatus::Failed;
        }
        device = object->storage;
        abandons = state_->abandons;
    }
    const Stopped stopped = state_->StoppedBy(stop);
    if (stopped()) return IoStatus::Cancelled;
    if (!device) return IoStatus::Failed;
    const ScsiAnswer answer = device->Execute(request, stopped);
    if (answer.status == IoStatus::TimedOut || answer.status == IoStatus::Cancelled) {
        const IoStatus ended = answer.status == IoStatus::Cancelled ? answer.status : NothingCame(waitMs, stopped);
        if (!abandons) return ended;
        // The command stays with the device, and the handle with it.
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (OpenObject* object = state_->Find(handle)) object->abandoned = true;
        ++state_->abandonedCommands;
        return IoStatus::Abandoned;
    }
    moved = std::min(answer.moved, request.length);
    if (answer.status == IoStatus::Done) ChargeStorageData(request.dataIn ? moved : request.length);
    return answer.status;
}

// --- device watches ---

void SimPlatform::SetPassThroughAbandons(bool abandons) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->abandons = abandons;
}

int SimPlatform::AbandonedCommands() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->abandonedCommands;
}

std::vector<WatchedInterface> SimPlatform::Present(ClassMask& looked) {
    std::vector<WatchedInterface> present;
    looked = 0;
    for (InterfaceClass cls : {InterfaceClass::Disk, InterfaceClass::CdRom, InterfaceClass::Hid}) {
        {
            std::lock_guard<std::mutex> hold(state_->mutex);
            if (state_->listFails[ClassIndex(cls)]) continue;
        }
        std::vector<InterfaceEntry> entries;
        std::vector<ListStep> steps;
        Snapshot(cls, entries, steps);
        const auto done = std::find(steps.begin(), steps.end(), ListStep::ClassDone);
        if (done != steps.end()) continue;  // not listed whole: as it was
        for (InterfaceEntry& entry : entries) {
            // A node is one interface's; a node-less one is told by its class.
            WatchedInterface watched;
            watched.key = entry.node.empty() ? entry.noNode : entry.node;
            watched.entry = std::move(entry);
            present.push_back(std::move(watched));
        }
        looked |= ClassBit(cls);
    }
    return present;
}

void SimPlatform::LookAgain() {
    lookingAgain = true;
    ClassMask looked = 0;
    try {
        const std::vector<WatchedInterface> present = Present(looked);
        for (Watch* watch : state_->watches) watch->book.Reconcile(present, looked);
    } catch (const std::bad_alloc&) {
        // No memory for this look: the next change looks again.
    }
    lookingAgain = false;
    state_->watchChanged.notify_all();
}

void SimPlatform::DevicesChanged() {
    if (lookingAgain) return;  // this thread is looking already
    std::lock_guard<std::mutex> hold(state_->watchMutex);
    if (state_->watches.empty()) return;
    LookAgain();
}

std::int64_t SimPlatform::OpenWatches() const {
    return state_->watchCount.load();
}

void SimPlatform::BreakDeviceWatches() {
    {
        std::lock_guard<std::mutex> hold(state_->watchMutex);
        for (Watch* watch : state_->watches) watch->broken = true;
    }
    state_->watchChanged.notify_all();
}

void SimPlatform::ListHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        hook = state_->listHook;
    }
    if (hook) hook();
}

void* SimPlatform::OpenDeviceWatch() {
    ListHook();
    auto* watch = new (std::nothrow) Watch();
    if (watch == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(state_->watchMutex);
    try {
        ClassMask looked = 0;
        lookingAgain = true;
        const std::vector<WatchedInterface> present = Present(looked);
        lookingAgain = false;
        watch->book.Begin(present);
        state_->watches.push_back(watch);
    } catch (const std::bad_alloc&) {
        lookingAgain = false;
        delete watch;
        return nullptr;
    }
    state_->watchCount.fetch_add(1);
    return watch;
}

IoStatus SimPlatform::NextDeviceEvent(void* handle, std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event) {
    auto* watch = static_cast<Watch*>(handle);
    const Stopped stopped = state_->StoppedBy(stop);
    const bool virtualClock = state_->system == &state_->virtualSystem;
    const std::uint32_t start = System().TickCount();
    std::unique_lock<std::mutex> lock(state_->watchMutex);
    if (watch == nullptr || std::find(state_->watches.begin(), state_->watches.end(), watch) == state_->watches.end()) {
        return IoStatus::Failed;
    }
    try {
        for (;;) {
            // A raised stop wins over an event waiting: the caller is going.
            if (stopped()) return IoStatus::Cancelled;
            if (watch->broken) return IoStatus::Failed;
            if (watch->book.Take(event)) return IoStatus::Done;
            if (timeoutMs == 0) return IoStatus::TimedOut;
            if (virtualClock && timeoutMs == kNoTimeLimit) {
                state_->watchChanged.wait(lock);
                continue;
            }
            if (virtualClock) {
                // Nothing comes by itself on the virtual clock: the whole
                // time passes at once, and what came due in it is reported.
                lock.unlock();
                state_->virtualSystem.Advance(timeoutMs);
                lock.lock();
                LookAgain();
                if (watch->book.Take(event)) return IoStatus::Done;
                return IoStatus::TimedOut;
            }
            // The clock counts whole milliseconds: past the time, so that the
            // wait is never shorter than it.
            const std::uint32_t elapsed = System().TickCount() - start;
            if (timeoutMs != kNoTimeLimit && elapsed > timeoutMs) return IoStatus::TimedOut;
            const std::uint32_t left = timeoutMs == kNoTimeLimit ? kRealWatchSliceMs : timeoutMs - elapsed + 1;
            state_->watchChanged.wait_for(lock, std::chrono::milliseconds(std::min(left, kRealWatchSliceMs)));
            // A timed replug is seen only when it is asked about, and what
            // lists is told of the time passing (a simulated-device build's
            // timetable), as a look at the lists would be.
            lock.unlock();
            ListHook();
            lock.lock();
            if (std::find(state_->watches.begin(), state_->watches.end(), watch) == state_->watches.end()) {
                return IoStatus::Failed;
            }
            LookAgain();
        }
    } catch (const std::bad_alloc&) {
        return IoStatus::Failed;
    }
}

void SimPlatform::CloseDeviceWatch(void* handle) {
    auto* watch = static_cast<Watch*>(handle);
    if (watch == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(state_->watchMutex);
        auto it = std::find(state_->watches.begin(), state_->watches.end(), watch);
        if (it == state_->watches.end()) return;
        state_->watches.erase(it);
        state_->watchCount.fetch_sub(1);
    }
    delete watch;
}

// --- pipes ---

void SimPlatform::ServePipe(const std::string& name, std::shared_ptr<PipeServer> server) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->pipes[name] = std::move(server);
}

void SimPlatform::StopPipe(const std::string& name) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->pipes.erase(name);
}

bool SimPlatform::WaitPipe(const char* name, std::uint32_t timeoutMs) {
    std::shared_ptr<PipeServer> server;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        auto it = state_->pipes.find(name == nullptr ? "" : name);
        if (it == state_->pipes.end()) return false;
        server = it->second;
    }
    if (server->Available()) return true;
    // Every instance busy: the wait takes its whole time.
    System().WaitOut(timeoutMs, Stopped{});
    return false;
}

OpenStatus SimPlatform::OpenPipe(const char* name, OsHandle& handle) {
    handle = kInvalidHandle;
    std::shared_ptr<PipeServer> server;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        auto it = state_->pipes.find(name == nullptr ? "" : name);
        if (it == state_->pipes.end()) return OpenStatus::Failed;
        server = it->second;
    }
    std::shared_ptr<PipeServer::Connection> connection = server->Connect();
    if (!connection) return OpenStatus::Failed;
    OpenObject object{OpenObject::Kind::Pipe, nullptr, nullptr, std::move(connection), {}};
    object.pipeServer = server->ServerProcess();
    std::lock_guard<std::mutex> hold(state_->mutex);
    handle = state_->AddHandle(std::move(object));
    return OpenStatus::Ok;
}

void SimPlatform::SetInstalledProxyService(std::uint32_t process) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->installedProxyService = process;
}

std::uint32_t SimPlatform::InstalledProxyService() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->installedProxyService;
}

void SimPlatform::SetTrustedPipeServer(const std::string& program) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->trustedPipeServer = program;
}

int SimPlatform::PipeRefusalsTold() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->pipeRefusalsTold;
}

std::string SimPlatform::LastPipeRefusal() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->lastPipeRefusal;
}

namespace {

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// The rules of the Windows backend, without the pipe's owner (the simulated
// system has one user).
PipeServerCheck SimPlatform::CheckPipeServer(OsHandle handle) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    State& s = *state_;
    const OpenObject* object = s.Find(handle);
    if (object == nullptr || object->kind != OpenObject::Kind::Pipe) {
        return PipeServerCheck{false, "the handle is not a pipe's"};
    }
    const PipeServer::Process& server = object->pipeServer;
    if (server.id != 0 && server.id == s.installedProxyService) return PipeServerCheck{true, {}};
    if (SamePathIgnoringCase(server.program, s.trustedPipeServer)) return PipeServerCheck{true, {}};
    std::string reason = "process " + std::to_string(server.id) + " (" + server.program + ") serves it; ";
    reason += s.installedProxyService == 0 ? std::string("the proxy service is not running")
                                           : "the proxy service is process " + std::to_string(s.installedProxyService);
    reason += ", and the program is not the one TrustedPipeServer names";
    if (reason != s.lastPipeRefusal) {
        ++s.pipeRefusalsTold;
        s.lastPipeRefusal = reason;
    }
    return PipeServerCheck{false, reason};
}

// --- HID ---

bool SimPlatform::HidAttributes(OsHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    OpenObject* object = state_->Find(handle);
    if (object == nullptr || object->kind != OpenObject::Kind::Hid) return false;
    if (object->hidIndex >= state_->hids.size()) return false;
    const HidInterface& h = state_->hids[object->hidIndex];
    if (h.attributesFail) return false;
    vendorId = h.vendorId;
    productId = h.productId;
    return true;
}

bool SimPlatform::HidReportLengths(OsHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) {
    std::shared_ptr<SimHidEndpoint> hid;
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        OpenObject* object = state_->Find(handle);
        if (object == nullptr || object->kind != OpenObject::Kind::Hid || !object->hid) return false;
        if (object->hidIndex < state_->hids.size() && state_->hids[object->hidIndex].capsFail) return false;
        hid = object->hid;
    }
    inputLength = hid->InputReportLength();
    outputLength = hid->OutputReportLength();
    return true;
}

// --- memory ---

void SimPlatform::FailAllocation(int n) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->failAllocationIn = n;
}

void SimPlatform::FailAllocationsAbove(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->failAllocationsAbove = bytes;
}

std::int64_t SimPlatform::LiveAllocations() const {
    return state_->liveAllocations.load();
}

std::int64_t SimPlatform::OpenStopSignals() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return static_cast<std::int64_t>(state_->stops.size());
}

int SimPlatform::KeepLoadedCalls() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->keepLoaded;
}

void SimPlatform::KeepLoaded() {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        ++state_->keepLoaded;
    }
    System().KeepLoaded();
}

std::int64_t SimPlatform::OpenHandles() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return static_cast<std::int64_t>(state_->handles.size());
}

void* SimPlatform::Allocate(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (state_->failAllocationIn > 0 && --state_->failAllocationIn == 0) return nullptr;
        if (state_->failAllocationsAbove != 0 && bytes > state_->failAllocationsAbove) return nullptr;
    }
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) state_->liveAllocations.fetch_add(1);
    return block;
}

void SimPlatform::Release(void* block) {
    if (block == nullptr) return;
    state_->liveAllocations.fetch_sub(1);
    std::free(block);
}

}  // namespace livescan::sim
