// What a device watch has reported and has still to report, kept the same
// way by every backend: each backend looks at its system in its own way and
// hands the book what it saw, and the book turns the looks into the seam's
// events (Platform::OpenDeviceWatch).
//
// The book's members may throw std::bad_alloc; the backends turn that into
// the seam's Failed.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace livescan {

// One interface as a backend saw it, with the backend's own name for it
// (a sysfs path, a node): two that are present at once never share a key
// and an entry.
struct WatchedInterface {
    std::string key;
    InterfaceEntry entry;
};

// A set of interface classes, one bit each.
using ClassMask = unsigned;
constexpr ClassMask ClassBit(InterfaceClass cls) {
    return 1u << static_cast<unsigned>(cls);
}
constexpr ClassMask kEveryClass =
    ClassBit(InterfaceClass::Disk) | ClassBit(InterfaceClass::CdRom) | ClassBit(InterfaceClass::Hid);

// True when the two describe the interface alike: class, node, why there
// is none, USB identity.
bool SameEntry(const InterfaceEntry& a, const InterfaceEntry& b);

class WatchBook {
public:
    // The first look: Present for each, then Listed.
    void Begin(const std::vector<WatchedInterface>& present);
    // Another look at the classes in `classes`, of which `now` holds every
    // interface present: Removed for each one reported before that is not
    // there as it was (gone, or its entry changed), then Arrived for each
    // one that is new.
    void Reconcile(const std::vector<WatchedInterface>& now, ClassMask classes);
    // Removed for every interface reported whose key `gone` accepts.
    void RemoveWhere(const std::function<bool(const std::string& key)>& gone);
    // The oldest event not taken yet; false when there is none.
    bool Take(DeviceEvent& event);
    bool Pending() const { return !events_.empty(); }
    // The interfaces reported and not removed.
    const std::vector<WatchedInterface>& Known() const { return known_; }

private:
    std::vector<WatchedInterface> known_;
    std::deque<DeviceEvent> events_;
};

// Every interface of `cls` the platform lists now, keyed by class and node
// (a node-less entry by why it has none and its USB identity). False when
// the list cannot be had or runs out of memory part way: what it holds is
// then not the whole class.
bool LookAtClass(Platform& platform, InterfaceClass cls, std::vector<WatchedInterface>& seen);

}  // namespace livescan
