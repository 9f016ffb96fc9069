#include "readers/reader_watch.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capture/process_session.h"
#include "capture/session.h"
#include "device/device_watcher.h"
#include "device/interface_claims.h"
#include "readers/callback_marks.h"
#include "readers/handles.h"
#include "readers/reader.h"
#include "readers/reader_discovery.h"

namespace livescan::readers {

namespace {

// How long an arrival that cannot be told yet (a session or a probe is
// opening it) is looked at again before it waits for the watcher's next
// event, and how often.
constexpr std::uint32_t kIdentifyForMs = 2000;
constexpr std::uint32_t kIdentifyEveryMs = 20;

struct Event {
    int kind;
    LSX_ReaderInfo info;
};

// What the watcher knows of one listed interface.
struct Known {
    bool reader = false;  // a reader of the maker (else passed over while it stays listed)
    ReaderDescription description;
    int state = LSX_STATE_FREE;
};

std::vector<std::shared_ptr<Reader>> OpenReadersOn(const std::string& node) {
    std::vector<std::shared_ptr<Reader>> found;
    for (auto& [handle, object] : HandleTable::Instance().All(HandleKind::Reader)) {
        auto reader = std::static_pointer_cast<Reader>(object);
        if (reader->entry.node == node && !reader->closed.load()) found.push_back(reader);
    }
    return found;
}

// The watches, over the library's one device watcher (device/device_watcher.h):
// it runs while any watch is registered, and every event and every callback
// of a watch is handled on its thread, one at a time.
class Watcher {
public:
    static Watcher& Instance() {
        static Watcher* watcher = new Watcher();
        return *watcher;
    }

    int Add(const std::shared_ptr<Watch>& watch) {
        std::lock_guard<std::mutex> hold(mutex_);
        watches_.push_back(watch);
        if (devices_.Running()) {
            // Told of the readers present on the watcher's thread, in order
            // with the events.
            devices_.Wake();
            return LSX_OK;
        }
        restart_ = true;
        const bool started = devices_.Start([this](const DeviceEvent& event) { OnEvent(event); }, [this] { OnWake(); });
        if (!started) {
            watches_.pop_back();
            return LSX_ERR_MEMORY;
        }
        return LSX_OK;
    }

    int Remove(const std::shared_ptr<Watch>& watch, const Deadline& deadline) {
        watch->stopped.store(true);
        std::unique_lock<std::mutex> hold(mutex_);
        watches_.erase(std::remove(watches_.begin(), watches_.end(), watch), watches_.end());
        changed_.notify_all();
        if (InsideCallback(CallbackKind::Watch, watch.get())) {
            // The watcher's own thread: it stops itself once this event is
            // handled, if no watch is left then.
            return deadline.Immediate() ? LSX_OK : LSX_ERR_REENTRANT;
        }
        const WaitEnd end = WaitFor(
            hold, changed_, [&] { return inCallback_ != watch.get(); }, deadline, nullptr);
        if (watches_.empty()) StopDevices(hold);
        return end == WaitEnd::Ready ? LSX_OK : LSX_ERR_TIMEOUT;
    }

    void StopAll() {
        std::vector<std::shared_ptr<Watch>> all;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            all = watches_;
        }
        for (const auto& watch : all) Remove(watch, Deadline(2000));
        std::unique_lock<std::mutex> hold(mutex_);
        if (watches_.empty()) StopDevices(hold, 5000);
    }

private:
    // Stops the device watcher, with `mutex_` let go meanwhile (its callback
    // takes it). A callback still running past `waitMs` is its last.
    void StopDevices(std::unique_lock<std::mutex>& hold, std::uint32_t waitMs = kWatcherStopMs) {
        hold.unlock();
        devices_.Stop(waitMs);
        hold.lock();
    }

    // One event of the system's device watch, on the watcher's thread.
    void OnEvent(const DeviceEvent& event) {
        const std::lock_guard<std::mutex> handling(handling_);
        Restarted();
        std::vector<Event> events;
        try {
            switch (event.change) {
            case DeviceChange::Present:
            case DeviceChange::Arrived:
                if (!event.entry.node.empty()) Arrive(event.entry, events);
                break;
            case DeviceChange::Removed: Remove(event.entry.node, events); break;
            case DeviceChange::Listed: listed_ = true; break;
            }
            LookAgainAtPending(events);
            if (listed_) Tell(events);
        } catch (...) {
            // Nothing may leave a thread of the library's own: an event that
            // could not be handled (no memory) is lost, not the watcher.
        }
        EndIfUnwatched();
    }

    // A watch was added while the watcher ran.
    void OnWake() {
        const std::lock_guard<std::mutex> handling(handling_);
        Restarted();
        std::vector<Event> events;
        try {
            LookAgainAtPending(events);
            if (listed_) Tell(events);
        } catch (...) {
            // As above.
        }
        EndIfUnwatched();
    }

    // The last watch was stopped from its own callback: the watcher stops
    // itself (which returns at once on its own thread) and forgets what it
    // knew, to learn it anew from the next watch's first events.
    void EndIfUnwatched() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!watches_.empty()) return;
        devices_.Stop(0);
        Forget();
    }

    // A watcher started anew learns the present set from its first events.
    void Restarted() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!restart_) return;
        restart_ = false;
        Forget();
    }

    void Forget() {
        known_.clear();
        pending_.clear();
        listed_ = false;
    }

    void Arrive(const InterfaceEntry& entry, std::vector<Event>& events) {
        if (known_.count(entry.node) != 0) return;
        Known known;
        // A session or a probe opening it is waited for a little; past that
        // it is looked at again with the next event.
        const Deadline deadline(kIdentifyForMs);
        while (!Identify(entry, known)) {
            if (deadline.LeftMs() == 0) {
                pending_[entry.node] = entry;
                return;
            }
            Os().SleepMs(kIdentifyEveryMs);
        }
        pending_.erase(entry.node);
        if (known.reader) events.push_back(Event{LSX_EVENT_ARRIVED, InfoOf(known.description, known.state)});
        known_.emplace(entry.node, known);
    }

    void LookAgainAtPending(std::vector<Event>& events) {
        const std::map<std::string, InterfaceEntry> pending = pending_;
        for (const auto& [node, entry] : pending) {
            Known known;
            if (!Identify(entry, known)) continue;
            pending_.erase(node);
            if (known.reader) events.push_back(Event{LSX_EVENT_ARRIVED, InfoOf(known.description, known.state)});
            known_.emplace(node, known);
        }
    }

    void Remove(const std::string& node, std::vector<Event>& events) {
        pending_.erase(node);
        auto it = known_.find(node);
        if (it == known_.end()) return;
        if (it->second.reader) {
            int state = LSX_STATE_FREE;
            for (const std::shared_ptr<Reader>& reader : OpenReadersOn(node)) {
                state = LSX_STATE_OPEN;
                LetGo(*reader);
            }
            events.push_back(Event{LSX_EVENT_REMOVED, InfoOf(it->second.description, state)});
        }
        known_.erase(it);
    }

    // False when it cannot be told yet (a session is opening it).
    static bool Identify(const InterfaceEntry& entry, Known& known) {
        const std::optional<ClaimView> claim = ClaimOf(entry.node);
        if (claim && claim->kind == ClaimKind::Session) {
            if (!claim->described) return false;
            known.reader = true;
            known.description = Describe(claim->identity, entry, false);
            known.state = claim->holder == &TheContext() ? LSX_STATE_IN_USE : LSX_STATE_OPEN;
            for (const std::shared_ptr<Reader>& reader : OpenReadersOn(entry.node)) {
                known.description = reader->Description();
            }
            return true;
        }
        // A probe of its own, bounded as a short call.
        const Deadline deadline(5000);
        OperationStop stop;
        const BoundedOperation bound(deadline.EndTick(), &stop);
        switch (ProbeInterface(entry, known.description)) {
        case ProbeResult::Reader: known.reader = true; return true;
        case ProbeResult::NotReader: known.reader = false; return true;
        case ProbeResult::Held: return false;
        }
        return false;
    }

    // The reader's device is gone: its calls end, and its link is let go
    // so that the interface is free when the device comes back.
    static void LetGo(Reader& reader) {
        MarkRemoved(reader);
        TurnHold turn(reader.turn, Deadline(2000), nullptr);
        CloseLinkAtOnce(reader.context);
    }

    void Tell(const std::vector<Event>& events) {
        std::vector<std::shared_ptr<Watch>> watches;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            watches = watches_;
        }
        for (const std::shared_ptr<Watch>& watch : watches) {
            if (!watch->announced) {
                // A new watch hears first of every reader present, this
                // look's arrivals among them.
                watch->announced = true;
                for (const auto& [node, known] : known_) {
                    if (known.reader) Call(*watch, LSX_EVENT_ARRIVED, InfoOf(known.description, StateOf(node, known)));
                }
                continue;
            }
            for (const Event& event : events) Call(*watch, event.kind, event.info);
        }
    }

    static int StateOf(const std::string& node, const Known& known) {
        const std::optional<ClaimView> claim = ClaimOf(node);
        if (!claim || claim->kind != ClaimKind::Session) return LSX_STATE_FREE;
        return claim->holder == &TheContext()  ? LSX_STATE_IN_USE
               : known.state == LSX_STATE_FREE ? LSX_STATE_OPEN
                                               : known.state;
    }

    void Call(Watch& watch, int kind, const LSX_ReaderInfo& info) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (watch.stopped.load()) return;
            inCallback_ = &watch;
        }
        try {
            const CallbackMark mark(CallbackKind::Watch, &watch);
            watch.callback(watch.context, kind, &info);
        } catch (...) {
            // A host's exception never leaves this thread.
        }
        std::lock_guard<std::mutex> hold(mutex_);
        inCallback_ = nullptr;
        changed_.notify_all();
    }

    std::mutex mutex_;  // `watches_`, `inCallback_`, the device watcher's start and stop
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Watch>> watches_;
    const Watch* inCallback_ = nullptr;
    DeviceWatcher devices_;
    bool restart_ = false;  // the device watcher was started since the last event
    // What follows is the watcher's thread's, under `handling_` (a watcher
    // stopped past a callback that had not returned may overlap the next).
    std::mutex handling_;
    std::map<std::string, Known> known_;
    std::map<std::string, InterfaceEntry> pending_;  // arrived, not told yet
    bool listed_ = false;                            // the present set is known
};

}  // namespace

int StartWatching(const std::shared_ptr<Watch>& watch) {
    return Watcher::Instance().Add(watch);
}

int StopWatching(const std::shared_ptr<Watch>& watch, const Deadline& deadline) {
    return Watcher::Instance().Remove(watch, deadline);
}

void StopAllWatches() {
    Watcher::Instance().StopAll();
}

}  // namespace livescan::readers
