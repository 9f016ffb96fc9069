#include "readers/handles.h"

namespace livescan::readers {

namespace {

// A handle is (serial << 3) | (kind << 1) | 1: odd, so never an address of an
// object, and its kind and serial read from it.
constexpr std::uintptr_t kKindMask = 0x6;

std::uintptr_t Make(HandleKind kind, std::uintptr_t serial) {
    return (serial << 3) | (static_cast<std::uintptr_t>(kind) << 1) | 1u;
}

}  // namespace

HandleTable& HandleTable::Instance() {
    static HandleTable* table = new HandleTable();
    return *table;
}

std::uintptr_t HandleTable::Add(HandleKind kind, std::shared_ptr<void> object) {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::uintptr_t handle = Make(kind, nextSerial_++);
    open_.emplace(handle, std::move(object));
    return handle;
}

HandleLookup HandleTable::Classify(HandleKind kind, std::uintptr_t handle) const {
    if (handle == 0) return HandleLookup::Null;
    if ((handle & 1u) == 0 || (handle & kKindMask) != (static_cast<std::uintptr_t>(kind) << 1)) {
        return HandleLookup::WrongKind;
    }
    const std::uintptr_t serial = handle >> 3;
    if (serial == 0 || serial >= nextSerial_) return HandleLookup::WrongKind;
    return open_.count(handle) != 0 ? HandleLookup::Found : HandleLookup::Closed;
}

HandleLookup HandleTable::FindAny(HandleKind kind, std::uintptr_t handle, std::shared_ptr<void>& object) {
    std::lock_guard<std::mutex> hold(mutex_);
    const HandleLookup lookup = Classify(kind, handle);
    if (lookup == HandleLookup::Found) object = open_.at(handle);
    return lookup;
}

HandleLookup HandleTable::Remove(HandleKind kind, std::uintptr_t handle, std::shared_ptr<void>& object) {
    std::lock_guard<std::mutex> hold(mutex_);
    const HandleLookup lookup = Classify(kind, handle);
    if (lookup != HandleLookup::Found) return lookup;
    auto it = open_.find(handle);
    object = std::move(it->second);
    open_.erase(it);
    return HandleLookup::Found;
}

std::vector<std::pair<std::uintptr_t, std::shared_ptr<void>>> HandleTable::All(HandleKind kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::pair<std::uintptr_t, std::shared_ptr<void>>> all;
    for (const auto& [handle, object] : open_) {
        if ((handle & kKindMask) == (static_cast<std::uintptr_t>(kind) << 1)) all.emplace_back(handle, object);
    }
    return all;
}

}  // namespace livescan::readers
