// The extended interface's handles: opaque values, never addresses, each of
// one kind, never reused. The library checks every handle it is given
// against this table, so that a null, closed, forged or other-kind handle
// is answered with a code and never followed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace livescan::readers {

enum class HandleKind : std::uintptr_t { Reader = 1, Cancel = 2, Watch = 3 };

enum class HandleLookup {
    Found,
    Null,       // the handle is null
    WrongKind,  // a handle of another kind, or a value the library never gave out
    Closed,     // a handle of this kind, closed since
};

class HandleTable {
public:
    // Never destroyed: threads of the library may outlive the host's use.
    static HandleTable& Instance();

    // A new handle for `object`.
    std::uintptr_t Add(HandleKind kind, std::shared_ptr<void> object);

    template <typename T>
    HandleLookup Find(HandleKind kind, std::uintptr_t handle, std::shared_ptr<T>& object) {
        std::shared_ptr<void> found;
        const HandleLookup lookup = FindAny(kind, handle, found);
        if (lookup == HandleLookup::Found) object = std::static_pointer_cast<T>(found);
        return lookup;
    }

    // Closes `handle`; its object, when it was open, into `object`.
    HandleLookup Remove(HandleKind kind, std::uintptr_t handle, std::shared_ptr<void>& object);

    // The open handles of `kind`, with their objects.
    std::vector<std::pair<std::uintptr_t, std::shared_ptr<void>>> All(HandleKind kind);

private:
    HandleLookup FindAny(HandleKind kind, std::uintptr_t handle, std::shared_ptr<void>& object);
    HandleLookup Classify(HandleKind kind, std::uintptr_t handle) const;

    std::mutex mutex_;
    std::uintptr_t nextSerial_ = 1;
    std::map<std::uintptr_t, std::shared_ptr<void>> open_;
};

}  // namespace livescan::readers
