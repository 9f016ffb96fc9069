#include "readers/reader_watch.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/process_session.h"
#include "capture/session.h"
#include "device/interface_claims.h"
#include "readers/callback_marks.h"
#include "readers/handles.h"
#include "readers/reader.h"
#include "readers/reader_discovery.h"

namespace livescan::readers {

namespace {

// How often the lists are looked at.
constexpr std::uint32_t kLookEveryMs = 100;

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

class Watcher {
public:
    static Watcher& Instance() {
        static Watcher* watcher = new Watcher();
        return *watcher;
    }

    int Add(const std::shared_ptr<Watch>& watch) {
        std::lock_guard<std::mutex> hold(mutex_);
        watches_.push_back(watch);
        if (running_) {
            changed_.notify_all();
            return LSX_OK;
        }
        try {
            std::thread([this] { Run(); }).detach();
        } catch (const std::system_error&) {
            watches_.pop_back();
            return LSX_ERR_MEMORY;
        }
        running_ = true;
        return LSX_OK;
    }

    int Remove(const std::shared_ptr<Watch>& watch, const Deadline& deadline) {
        watch->stopped.store(true);
        std::unique_lock<std::mutex> hold(mutex_);
        watches_.erase(std::remove(watches_.begin(), watches_.end(), watch), watches_.end());
        changed_.notify_all();
        if (InsideCallback(CallbackKind::Watch, watch.get())) {
            return deadline.Immediate() ? LSX_OK : LSX_ERR_REENTRANT;
        }
        const WaitEnd end = WaitFor(
            hold, changed_, [&] { return inCallback_ != watch.get(); }, deadline, nullptr);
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
        WaitFor(
            hold, changed_, [this] { return !running_; }, Deadline(5000), nullptr);
    }

private:
    void Run() {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (watches_.empty()) {
                    running_ = false;
                    known_.clear();
                    changed_.notify_all();
                    return;
                }
            }
            std::vector<Event> events;
            try {
                Look(events);
                Tell(events);
            } catch (...) {
                // Nothing may leave a thread of the library's own: a look that
                // failed (no memory) is taken again next time.
            }
            std::unique_lock<std::mutex> hold(mutex_);
            const std::size_t count = watches_.size();
            WaitFor(
                hold, changed_, [&] { return watches_.size() != count; }, Deadline(kLookEveryMs), nullptr);
        }
    }

    // One look at the lists: what arrived and what went.
    void Look(std::vector<Event>& events) {
        const std::vector<InterfaceEntry> entries = ListedInterfaces();
        std::map<std::string, bool> listed;
        for (const InterfaceEntry& entry : entries) {
            listed[entry.node] = true;
            if (known_.count(entry.node) != 0) continue;
            Known known;
            if (!Identify(entry, known)) continue;  // being opened: looked at again next time
            if (known.reader) events.push_back(Event{LSX_EVENT_ARRIVED, InfoOf(known.description, known.state)});
            known_.emplace(entry.node, known);
        }
        for (auto it = known_.begin(); it != known_.end();) {
            if (listed.count(it->first) != 0) {
                ++it;
                continue;
            }
            if (it->second.reader) {
                int state = LSX_STATE_FREE;
                for (const std::shared_ptr<Reader>& reader : OpenReadersOn(it->first)) {
                    state = LSX_STATE_OPEN;
                    LetGo(*reader);
                }
                events.push_back(Event{LSX_EVENT_REMOVED, InfoOf(it->second.description, state)});
            }
            it = known_.erase(it);
        }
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

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Watch>> watches_;
    bool running_ = false;
    const Watch* inCallback_ = nullptr;
    std::map<std::string, Known> known_;  // the watcher's thread's own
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
