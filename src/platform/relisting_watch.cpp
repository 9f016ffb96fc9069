#include "platform/relisting_watch.h"

#include <new>
#include <vector>

namespace livescan {

namespace {

constexpr InterfaceClass kClasses[] = {InterfaceClass::Disk, InterfaceClass::CdRom, InterfaceClass::Hid};

// Milliseconds from `from` to `to` on a clock that wraps at 2^32; 0 when
// `to` has passed.
std::uint32_t Until(std::uint32_t from, std::uint32_t to) {
    const auto left = static_cast<std::int32_t>(to - from);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

}  // namespace

RelistingWatch::RelistingWatch(Platform& platform, std::uint32_t periodMs)
    : platform_(platform), periodMs_(periodMs == 0 ? 1 : periodMs) {
}

void RelistingWatch::Begin() {
    std::vector<WatchedInterface> present;
    for (InterfaceClass cls : kClasses) {
        std::vector<WatchedInterface> seen;
        if (LookAtClass(platform_, cls, seen)) present.insert(present.end(), seen.begin(), seen.end());
    }
    book_.Begin(present);
    lastLook_ = platform_.TickCount();
}

void RelistingWatch::Look() {
    std::vector<WatchedInterface> now;
    ClassMask looked = 0;
    for (InterfaceClass cls : kClasses) {
        std::vector<WatchedInterface> seen;
        if (!LookAtClass(platform_, cls, seen)) continue;  // this class stays as it was
        now.insert(now.end(), seen.begin(), seen.end());
        looked |= ClassBit(cls);
    }
    book_.Reconcile(now, looked);
    lastLook_ = platform_.TickCount();
}

IoStatus RelistingWatch::Next(std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event) {
    try {
        const std::uint32_t start = platform_.TickCount();
        for (;;) {
            // A raised stop wins over an event waiting: the caller is going.
            if (platform_.StopRaised(stop)) return IoStatus::Cancelled;
            if (book_.Take(event)) return IoStatus::Done;
            std::uint32_t now = platform_.TickCount();
            if (Until(now, lastLook_ + periodMs_) == 0) {
                Look();
                continue;
            }
            now = platform_.TickCount();
            const std::uint32_t toLook = Until(now, lastLook_ + periodMs_);
            std::uint32_t pause = toLook < kRelistSliceMs ? toLook : kRelistSliceMs;
            if (timeoutMs != kNoTimeLimit) {
                // The clock counts whole milliseconds: one more, so that the
                // wait is never shorter than its time.
                const std::uint32_t left = timeoutMs == 0 ? 0 : Until(now, start + timeoutMs + 1);
                if (left == 0) return IoStatus::TimedOut;
                if (left < pause) pause = left;
            }
            platform_.SleepMs(pause == 0 ? 1 : pause);
        }
    } catch (const std::bad_alloc&) {
        return IoStatus::Failed;
    }
}

RelistingWatch* NewRelistingWatch(Platform& platform, std::uint32_t periodMs) {
    auto* watch = new (std::nothrow) RelistingWatch(platform, periodMs);
    if (watch == nullptr) return nullptr;
    try {
        watch->Begin();
    } catch (const std::bad_alloc&) {
        delete watch;
        return nullptr;
    }
    return watch;
}

// --- the seam's defaults ---

void* Platform::OpenDeviceWatch() {
    return NewRelistingWatch(*this);
}

IoStatus Platform::NextDeviceEvent(void* watch, std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event) {
    if (watch == nullptr) return IoStatus::Failed;
    return static_cast<RelistingWatch*>(watch)->Next(timeoutMs, stop, event);
}

void Platform::CloseDeviceWatch(void* watch) {
    delete static_cast<RelistingWatch*>(watch);
}

}  // namespace livescan
