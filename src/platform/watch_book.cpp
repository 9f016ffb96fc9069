#include "platform/watch_book.h"

#include <utility>

namespace livescan {

namespace {

DeviceEvent EventOf(DeviceChange change, const InterfaceEntry& entry) {
    DeviceEvent event;
    event.change = change;
    event.entry = entry;
    return event;
}

bool SameInterface(const WatchedInterface& a, const WatchedInterface& b) {
    return a.key == b.key && SameEntry(a.entry, b.entry);
}

std::string KeyOf(const InterfaceEntry& entry) {
    std::string key = std::to_string(static_cast<int>(entry.kind)) + "|" + entry.node;
    if (entry.node.empty()) {
        key += "|" + entry.noNode + "|" + entry.usb.serial;
        if (entry.usb.vendor) key += "|" + std::to_string(*entry.usb.vendor);
        if (entry.usb.product) key += "|" + std::to_string(*entry.usb.product);
    }
    return key;
}

}  // namespace

bool SameEntry(const InterfaceEntry& a, const InterfaceEntry& b) {
    return a.kind == b.kind && a.node == b.node && a.noNode == b.noNode && a.usb.vendor == b.usb.vendor &&
           a.usb.product == b.usb.product && a.usb.serial == b.usb.serial;
}

void WatchBook::Begin(const std::vector<WatchedInterface>& present) {
    for (const WatchedInterface& seen : present) {
        events_.push_back(EventOf(DeviceChange::Present, seen.entry));
        known_.push_back(seen);
    }
    events_.push_back(DeviceEvent{});  // Listed
}

void WatchBook::Reconcile(const std::vector<WatchedInterface>& now, ClassMask classes) {
    // Each one present now matches at most one reported before.
    std::vector<bool> matched(now.size(), false);
    std::vector<WatchedInterface> kept;
    for (WatchedInterface& known : known_) {
        bool stays = (classes & ClassBit(known.entry.kind)) == 0;
        for (std::size_t i = 0; !stays && i < now.size(); ++i) {
            if (!matched[i] && SameInterface(known, now[i])) matched[i] = stays = true;
        }
        if (stays) {
            kept.push_back(std::move(known));
        } else {
            events_.push_back(EventOf(DeviceChange::Removed, known.entry));
        }
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (matched[i] || (classes & ClassBit(now[i].entry.kind)) == 0) continue;
        events_.push_back(EventOf(DeviceChange::Arrived, now[i].entry));
        kept.push_back(now[i]);
    }
    known_.swap(kept);
}

void WatchBook::RemoveWhere(const std::function<bool(const std::string& key)>& gone) {
    std::vector<WatchedInterface> kept;
    for (WatchedInterface& known : known_) {
        if (gone(known.key)) {
            events_.push_back(EventOf(DeviceChange::Removed, known.entry));
        } else {
            kept.push_back(std::move(known));
        }
    }
    known_.swap(kept);
}

bool WatchBook::Take(DeviceEvent& event) {
    if (events_.empty()) return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

bool LookAtClass(Platform& platform, InterfaceClass cls, std::vector<WatchedInterface>& seen) {
    void* list = platform.OpenInterfaceList(cls);
    if (list == nullptr) return false;
    bool whole = true;
    try {
        for (std::uint32_t index = 0;; ++index) {
            InterfaceEntry entry;
            const ListStep step = platform.ListInterface(list, index, entry);
            if (step == ListStep::End) break;
            if (step == ListStep::ClassDone) {
                whole = false;
                break;
            }
            entry.kind = cls;
            WatchedInterface watched;
            watched.key = KeyOf(entry);
            watched.entry = std::move(entry);
            seen.push_back(std::move(watched));
        }
    } catch (...) {
        platform.CloseInterfaceList(list);
        throw;
    }
    platform.CloseInterfaceList(list);
    return whole;
}

}  // namespace livescan
